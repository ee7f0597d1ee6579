#pragma once

#include "answer_codes.h"

#include <QString>

class QWidget;
class PlatformError;

// Modal boxes over `parent`. Titles stand exactly as given.

// Yes and No, Yes first and the default, no icon. Returns AnswerYes (6) or
// AnswerNo (7); Esc or closing the box answers No.
int AskYesNo(QWidget* parent, const QString& prompt, const QString& title);

// The prompt alone with one OK button, no icon, under the title "Korvane".
void ShowNotice(QWidget* parent, const QString& prompt);

// The report of an error that a handler did not catch: its number and
// description under the title "Korvane".
void ShowErrorReport(QWidget* parent, int number, const QString& description);
void ShowErrorReport(QWidget* parent, const PlatformError& error);
