#include "fat_attributes.h"

#include <QTest>

#include <linux/msdos_fs.h>

// Which files FAT's own marks hide on a file system the kernel mounts as FAT.
class TestFatMarks : public QObject {
    Q_OBJECT

  private slots:
    // FAT's hidden and system marks, as the kernel's vfat reports them; the
    // decision is tested through the call, since this kernel has no vfat.
    void fatMarksHideAFile_data() {
        QTest::addColumn<int>("attributes");
        QTest::addColumn<bool>("hidden");
        QTest::newRow("none") << 0 << false;
        QTest::newRow("archive") << int(ATTR_ARCH) << false;
        QTest::newRow("read-only") << int(ATTR_RO) << false;
        QTest::newRow("hidden") << int(ATTR_HIDDEN) << true;
        QTest::newRow("system") << int(ATTR_SYS) << true;
        QTest::newRow("hidden system archive") << int(ATTR_HIDDEN | ATTR_SYS | ATTR_ARCH) << true;
        QTest::newRow("not FAT") << -1 << false;
    }
    void fatMarksHideAFile() {
        QFETCH(int, attributes);
        QFETCH(bool, hidden);
        const auto call = [&](int) -> std::optional<std::uint32_t> {
            if (attributes < 0) {
                return std::nullopt;
            }
            return std::uint32_t(attributes);
        };
        QCOMPARE(IsHiddenOrSystem(0, call), hidden);
    }
};

QTEST_GUILESS_MAIN(TestFatMarks)
#include "test_fat_marks.moc"
