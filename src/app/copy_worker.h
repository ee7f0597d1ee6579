#pragma once

#include <QObject>
#include <QThread>

#include <functional>

// The one thread that the window's copies run on, for as long as the window
// lives. One long-lived thread, not one per copy: the programs a copy starts
// (mtools, the image view) are told to die with the thread that started
// them, so a thread that ended after its copy would take with it a child
// that a later step still needs, and a thread per copy could outlive the
// program's end.
class CopyWorker {
  public:
    CopyWorker();
    ~CopyWorker();
    CopyWorker(const CopyWorker&) = delete;
    CopyWorker& operator=(const CopyWorker&) = delete;

    // Runs `job` on the worker thread, after any job posted before it.
    void post(std::function<void()> job);

  private:
    QThread thread_;
    QObject* context_; // lives on thread_; the jobs are queued to it
};
