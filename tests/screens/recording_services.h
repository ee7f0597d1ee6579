#pragma once

#include "platform_error.h"
#include "screen_operations.h"

#include <QStringList>

#include <cerrno>

// ScreenServices that write down every call, in order, and answer from a
// script: the answer to each question, what the lookup returns, which copy
// fails, which path has twins.
struct RecordingServices {
    QStringList calls;
    QList<int> answers; // one per AskYesNo, in order
    QString lookUpResult;
    QString selectedPath = QStringLiteral("c:\\pictures\\sun.bmp");
    int failingCopy = 0;   // 1-based; 0: none fails
    QString pathWithTwins; // the check of this path raises; empty: none does

    ScreenServices services() {
        ScreenServices s;
        s.AskYesNo = [this](const QString& prompt, const QString& title) {
            calls << QStringLiteral("ask %1 | %2").arg(title, prompt);
            return answers.isEmpty() ? AnswerNo : answers.takeFirst();
        };
        s.ShowNotice = [this](const QString& prompt) {
            calls << QStringLiteral("notice ") + prompt;
        };
        s.CopyFile = [this](const QString& source, const QString& destination) {
            calls << QStringLiteral("copy %1 -> %2").arg(source, destination);
            if (--failingCopy == 0) {
                throw PlatformError(ENOENT, QStringLiteral("no such file"));
            }
        };
        s.LookUpName = [this](const QString& path) {
            calls << QStringLiteral("look up ") + path;
            return lookUpResult;
        };
        s.SelectedPicturePath = [this] {
            calls << QStringLiteral("read Text2");
            return selectedPath;
        };
        s.RequireOneSpelling = [this](const QString& path) {
            calls << QStringLiteral("one spelling ") + path;
            if (path == pathWithTwins) {
                throw PlatformError(ENOTUNIQ, QStringLiteral("twins"));
            }
        };
        return s;
    }
};
