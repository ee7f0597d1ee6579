/*
 * Checks the slot table against itself and against a few fixed values: its order, its two ways of
 * finding a row, and how each backup path follows from its screen file's path.
 */
#include "screen_slot.h"

#include <QTest>

class TestScreenSlots : public QObject {
    Q_OBJECT

  private slots:
    void rowsInTableOrderByNumberAndById() {
        const ScreenSlotId order[] = {ScreenSlotId::StartupScreen, ScreenSlotId::ShuttingDownScreen,
                                      ScreenSlotId::SafeToTurnOffScreen};
        int number = 0;
        for (const ScreenSlot& row : ScreenSlotTable) {
            QCOMPARE(row.Slot, order[number]);
            ++number;
            // Addresses are compared, so both look-ups must return the table's own row and not an
            // equal copy. The number was just raised, as slots count from 1 while order counts
            // from 0.
            QCOMPARE(&ScreenSlotTable.byNumber(number), &row);
            QCOMPARE(&ScreenSlotTable[row.Slot], &row);
            QCOMPARE(static_cast<int>(row.Slot), number);
        }
        QCOMPARE(number, 3);
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, ScreenSlotTable.byNumber(4));
    }

    void eachBackupLiesBesideItsScreenFile() {
        for (const ScreenSlot& row : ScreenSlotTable) {
            QVERIFY(row.TargetPath.startsWith(u"c:\\"));
            // Cutting three characters from c:\windows\logow.sys leaves c:\windows\logow. and
            // adding old gives the backup's path.
            QCOMPARE(row.BackupPath.toString(),
                     row.TargetPath.chopped(3).toString() + QStringLiteral("old"));
        }
        QCOMPARE(ScreenSlotTable[ScreenSlotId::ShuttingDownScreen].TargetPath.toString(),
                 QStringLiteral("c:\\windows\\logow.sys"));
        QCOMPARE(ScreenSlotTable[ScreenSlotId::StartupScreen].InstallButton.toString(),
                 QStringLiteral("Command3"));
    }
};

QTEST_GUILESS_MAIN(TestScreenSlots)
#include "test_screen_slots.moc"
