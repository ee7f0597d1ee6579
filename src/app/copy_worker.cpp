#include "copy_worker.h"

CopyWorker::CopyWorker() : context_(new QObject) {
    thread_.setObjectName(QStringLiteral("copies"));
    context_->moveToThread(&thread_);
    QObject::connect(&thread_, &QThread::finished, context_, &QObject::deleteLater);
    thread_.start();
}

CopyWorker::~CopyWorker() {
    // The window waits for every copy it starts, so no job is under way here.
    thread_.quit();
    thread_.wait();
}

void CopyWorker::post(std::function<void()> job) {
    QMetaObject::invokeMethod(context_, std::move(job), Qt::QueuedConnection);
}
