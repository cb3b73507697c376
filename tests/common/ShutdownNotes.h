#pragma once
// Catches the lines that windows closed by the end of the program write
// (NoteOnShutdown) instead of the text log, and puts the sink back after.
#include "shell/Boxes.h"

#include <QStringList>

#include <functional>

struct ShutdownNotes {
    QStringList lines;

    ShutdownNotes() : previous_(ShutdownNoteSink)
    {
        ShutdownNoteSink = [this](const QString &line) { lines << line; };
    }
    ~ShutdownNotes() { ShutdownNoteSink = previous_; }
    ShutdownNotes(const ShutdownNotes &) = delete;
    ShutdownNotes &operator=(const ShutdownNotes &) = delete;

private:
    std::function<void(const QString &)> previous_;
};
