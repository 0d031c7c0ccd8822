/*
 * Turns SIGTERM and SIGINT into a Qt signal. A process-wide non-blocking pipe carries the signal
 * number from the handler to a socket notifier on the user-interface thread. Only one instance can
 * install at a time, and it puts back the previous handlers when it goes.
 */
#include "zemstation/shell/TerminationSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace zem::shell {

namespace {

// The pipe the signal handler writes to: the one piece of state a handler may reach.
int gPipe[2] = {-1, -1};
constexpr int kSignals[] = {SIGTERM, SIGINT};
// The handlers in place before installation, restored by the destructor in the same order.
struct sigaction gPrevious[std::size(kSignals)];

void onTerminationSignal(int signalNumber)
{
    // write() may change errno, and the interrupted code may still read it.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // One byte per signal; both signal numbers fit. The write end is non-blocking, so when the
    // pipe is full the byte is dropped and the handler does not block.
    [[maybe_unused]] const ssize_t written = ::write(gPipe[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent)
{
    // A pipe that is already open means another instance has installed; the signals then keep
    // their previous handling and installed() reports false.
    if (gPipe[0] >= 0 || ::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning("zemstation: SIGTERM and SIGINT will end the station without closing it");
        return;
    }
    m_notifier = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readPipe);
    struct sigaction action{};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // System calls interrupted by the signal resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &action, &gPrevious[i]);
}

TerminationSignals::~TerminationSignals()
{
    if (!m_notifier)
        return;
    // The old handlers come back before the pipe closes, so the handler never writes to a closed
    // descriptor.
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &gPrevious[i], nullptr);
    delete m_notifier;
    ::close(gPipe[0]);
    ::close(gPipe[1]);
    // Resetting to -1 lets a later instance install again.
    gPipe[0] = gPipe[1] = -1;
}

void TerminationSignals::readPipe()
{
    unsigned char byte = 0;
    // The read end is non-blocking, so the loop stops once the pipe is empty; two SIGINTs give two
    // emissions.
    while (::read(gPipe[0], &byte, 1) == 1)
        emit terminationRequested(byte);
}

} // namespace zem::shell
