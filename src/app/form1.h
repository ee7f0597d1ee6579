#pragma once

#include "copy_worker.h"
#include "screen_operations.h"

#include <QWidget>

#include <memory>

class CommandButton;
class DirectoryList;
class DriveFileSystem;
class DriveList;
class FileList;
class PictureBox;
class QLabel;
class QLineEdit;
class RectangleShape;

// The one window. Its controls hold all of the program's state; the handlers
// below tie them to the screen operations.
class Form1 : public QWidget {
    Q_OBJECT
  public:
    explicit Form1(const DriveFileSystem& files, QWidget* parent = nullptr);

    // The load step, run once after construction and before the window is shown.
    void load();

    // Shows the window maximised with the focus on Drive1.
    void start();

    // The drives changed while the program runs: the drive list follows,
    // keeping the drive in use.
    void drivesChanged();

    // True while a copy runs on the worker thread.
    bool copying() const { return copying_; }

  signals:
    // Command6 was clicked: the program ends at once; or the user asked to
    // end during a copy, which has ended now.
    void endRequested();
    // A copy has ended, made or not.
    void copyEnded();

  private:
    void placeControls();
    void placeLists();
    void connectHandlers();
    void connectBrowser();
    void handle(const std::function<void()>& handler);
    void copyFile(const QString& source, const QString& destination);
    void copyOnWorker(const QString& source, const QString& destination);

    // The browser's handlers.
    void driveChanged();
    void directoryChanged();
    void patternChanged();
    void fileClicked();
    void describeDirectories();
    void describeFiles();

    const DriveFileSystem& files_;
    ScreenServices services_;
    std::unique_ptr<CopyWorker> worker_;
    bool copying_ = false;

    CommandButton* Command6;
    QLineEdit* Text2;
    CommandButton* Command5;
    CommandButton* Command4;
    CommandButton* Command3;
    PictureBox* Picture1;
    CommandButton* Command2;
    CommandButton* Command1;
    QLineEdit* Text1;
    FileList* File1;
    DirectoryList* Dir1;
    DriveList* Drive1;
    RectangleShape* Shape3;
    RectangleShape* Shape2;
    RectangleShape* Shape1;
    QLabel* Label1;
};
