#pragma once

#include <QObject>

// Writes one byte to standard output after the watched window's first paint,
// and ends the program.
class FirstPaint : public QObject {
  public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override;
};
