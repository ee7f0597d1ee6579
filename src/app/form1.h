#pragma once

#include <QWidget>

class DriveFileSystem;

class Form1 : public QWidget {
    Q_OBJECT
  public:
    explicit Form1(const DriveFileSystem& files, QWidget* parent = nullptr);

  private:
    const DriveFileSystem& files_;
};
