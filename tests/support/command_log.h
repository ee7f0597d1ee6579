#pragma once

#include "mtools_runner.h"

#include <QString>
#include <QStringList>

#include <utility>

// Each command the image drive's runners start while it lives (mtools,
// fsck.fat, qemu-img), as "mdir -a k:/WINDOWS".
struct CommandLog {
    QStringList commands;
    CommandLog() {
        MtoolsRunner::SetObserver(
            [this](const char* command, const std::vector<std::string>& arguments, pid_t) {
                QString line = QString::fromUtf8(command);
                for (const std::string& a : arguments) {
                    line += u' ' + QString::fromStdString(a);
                }
                commands.append(line);
            });
    }
    ~CommandLog() { MtoolsRunner::SetObserver({}); }
    CommandLog(const CommandLog&) = delete;
    CommandLog& operator=(const CommandLog&) = delete;
    // The commands since the last call, and forgotten.
    QStringList take() { return std::exchange(commands, {}); }
};
