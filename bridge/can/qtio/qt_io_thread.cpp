/*
 * Starts the Qt thread once, on first use, and ends its event loop on request; work reaches the
 * thread through the context object moved to it.
 */
#include "can/qtio/qt_io_thread.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>
#include <QThread>

bool QtIoThread::Start(void (*atExit)(), std::function<void()> first) {
    std::call_once(started_, [&] {
        thread_ = new QThread;
        thread_->setObjectName(QString::fromLatin1(name_));
        context_ = new QObject;
        context_->moveToThread(thread_);
        if (first) Post(std::move(first));  // runs as soon as the loop does, before anything posted later
        thread_->start();
        running_.store(true);
        qAddPostRoutine(atExit);
    });
    // The once flag is not reset, so a stopped thread stays stopped.
    return running_.load();
}

void QtIoThread::Quit(std::chrono::milliseconds patience) {
    if (thread_ == nullptr) return;
    thread_->quit();
    thread_->wait(QDeadlineTimer(patience));
}
