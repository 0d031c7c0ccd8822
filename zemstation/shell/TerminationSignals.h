#pragma once

// SIGTERM and SIGINT close the station the normal way (pages stopped, board released, settings
// written), so a script can stop it. The handler only writes a byte to a pipe; the user-interface
// thread reads it through a socket notifier and announces the request.

#include <QObject>

class QSocketNotifier;

namespace zem::shell {

class TerminationSignals final : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    bool installed() const { return m_notifier != nullptr; }

signals:
    void terminationRequested(int signalNumber);

private:
    void readPipe();

    QSocketNotifier* m_notifier = nullptr;
};

} // namespace zem::shell
