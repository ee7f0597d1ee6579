#pragma once

#include "drive_file_system.h"
#include "fixture_drive.h"
#include "form1.h"

#include <QTest>

#include <memory>

// Form1 on a fixture drive, with the working directory given relative to the
// fixture, started as the program starts it: loaded, shown, and active.
class OpenWindow {
  public:
    explicit OpenWindow(const FixtureDrive& fixture,
                        const QString& workingDirectory = QStringLiteral("c"))
        : files_(fixture.fileSystem(workingDirectory)), form_(std::make_unique<Form1>(files_)) {
        form_->load();
        form_->start();
        active_ = QTest::qWaitForWindowActive(form_.get());
    }

    Form1* form() const { return form_.get(); }
    bool active() const { return active_; }

    template <typename T = QWidget> T* control(const char* name) const {
        auto* found = form_->findChild<T*>(QString::fromLatin1(name));
        if (!found) {
            qFatal("Form1 has no control %s", name);
        }
        return found;
    }

  private:
    DriveFileSystem files_;
    std::unique_ptr<Form1> form_;
    bool active_ = false;
};
