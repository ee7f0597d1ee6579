#pragma once

#include <QString>

#include <exception>
#include <string>

// The one error type of the platform layer: a number (the host's errno where
// there is one) and a sentence for a person, naming the drive-letter path.
class PlatformError : public std::exception {
  public:
    PlatformError(int number, QString description);

    int number() const { return number_; }
    const QString& description() const { return description_; }
    const char* what() const noexcept override { return what_.c_str(); }

  private:
    int number_;
    QString description_;
    std::string what_;
};

// A path as it may appear in a message: very long paths are shortened in the
// middle so that a message box stays readable.
QString PathForMessage(const QString& path);

// A word for a POSIX shell, quoted so that it stands as it is, for a command
// that a message tells the user to run.
QString ShellQuoted(const QString& word);

// The host's own words for an errno value, without a full stop.
QString ReasonOf(int number);

// The host's words for an errno, after plain ones where a write ran out of
// room: "the disk is full (No space left on device)".
QString WrittenReasonOf(int number);

// Builds the error for a failed host call: errno's number, the action and
// path in words, and the host's own reason (WrittenReasonOf).
PlatformError SystemError(int number, const QString& what, const QString& path);
