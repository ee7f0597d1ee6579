#include "form1.h"

#include "drive_file_system.h"

Form1::Form1(const DriveFileSystem& files, QWidget* parent) : QWidget(parent), files_(files) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Form1"));
}
