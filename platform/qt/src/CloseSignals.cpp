/*
 * Carries close signals into Qt's event loop through a non-blocking pipe: the handler requests the
 * close and writes the signal's number, and a socket notifier reads it, starts the grace timer and
 * runs the callback. If the loop still runs when the timer fires, modal loops are ended and the
 * application exits with 0.
 */
#include "platform/qt/CloseSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "platform/Process.h"
#include "platform/qt/QtMessageBox.h"

namespace platform::qt {
namespace {

int pipeFds[2] = {-1, -1};
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Can interrupt code about to check errno, so errno is put back. A full pipe loses nothing needed:
// its waiting bytes already wake the notifier.
void OnSignal(int number) {
    const int saved = errno;
    platform::RequestClose();
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] ssize_t ignored = ::write(pipeFds[1], &byte, 1);
    errno = saved;
}

}  // namespace

CloseSignals::CloseSignals(std::function<void(int)> onSignal, int graceMs) : onSignal_(std::move(onSignal)) {
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    grace_ = new QTimer(this);
    grace_->setSingleShot(true);
    grace_->setInterval(graceMs);
    connect(grace_, &QTimer::timeout, this, [] {
        std::fprintf(stderr, "%s: still running after the close signal; ending its modal loops\n",
                     qPrintable(QCoreApplication::applicationName()));
        EndModalLoops();
        QCoreApplication::exit(0);
    });
    notifier_ = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        unsigned char byte;
        while (::read(pipeFds[0], &byte, 1) == 1) {
            // A signal during the countdown does not restart it, so repeats cannot postpone the
            // end.
            if (!grace_->isActive()) grace_->start();
            if (onSignal_) onSignal_(byte);
        }
    });
    // Installed last, once the pipe and its notifier exist.
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : kSignals) ::sigaction(s, &action, nullptr);
}

CloseSignals::~CloseSignals() {
    // The handlers go first, so that none writes to a closed descriptor.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    for (int s : kSignals) ::sigaction(s, &action, nullptr);
    delete notifier_;
    for (int& fd : pipeFds) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

}  // namespace platform::qt
