#include "can/qt/virtual_bus_server.h"

#include <QByteArray>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

#include "can/qt/virtual_bus_socket.h"

namespace {

Q_LOGGING_CATEGORY(lcBus, "velmar.can.virtualbus", QtWarningMsg)

using Clock = std::chrono::steady_clock;

constexpr qint64 kSocketSlack = 32 * 1024;   // bytes a client's socket may hold beyond its queue
constexpr std::size_t kLinesPerTurn = 512;   // one sender's lines before the others get a turn
constexpr int kReportIntervalMs = 2000;

}  // namespace

struct VirtualBusServer::Client {
    QTcpSocket* socket = nullptr;
    std::unique_ptr<SocketLines> lines;
    std::vector<QByteArray> buses;  // "can0", ...
    std::deque<QByteArray> queue;   // lines waiting for the socket
    std::optional<Clock::time_point> fillingSince;
    bool gone = false;  // disconnected; the lines it sent before are still forwarded
};

VirtualBusServer::VirtualBusServer(QObject* parent) : QObject(parent) {
    resume_ = new QTimer(this);
    resume_->setSingleShot(true);
    connect(resume_, &QTimer::timeout, this, [this] { ResumeSenders(); });
    report_ = new QTimer(this);
    report_->setInterval(kReportIntervalMs);
    connect(report_, &QTimer::timeout, this, [this] { ReportDrops(); });
}

VirtualBusServer::~VirtualBusServer() {
    ReportDrops();
    for (const std::unique_ptr<Client>& c : clients_) {
        QObject::disconnect(c->socket, nullptr, this, nullptr);
        c->socket->abort();
    }
}

bool VirtualBusServer::Listen(std::uint16_t port) {
    if (listener_ != nullptr) return port == port_;
    auto* listener = new QTcpServer(this);
    if (!listener->listen(QHostAddress::LocalHost, port)) {
        delete listener;
        return false;
    }
    listener_ = listener;
    port_ = port;
    connect(listener_, &QTcpServer::newConnection, this, [this] { Accept(); });
    report_->start();
    return true;
}

void VirtualBusServer::Accept() {
    while (QTcpSocket* socket = listener_->nextPendingConnection()) {
        BoundVirtualBusSocket(*socket);
        auto client = std::make_unique<Client>();
        client->socket = socket;
        client->lines = std::make_unique<SocketLines>(socket);
        Client* raw = client.get();
        clients_.push_back(std::move(client));
        connect(socket, &QIODevice::readyRead, this, [this, raw] { ReadFrom(*raw); });
        connect(socket, &QIODevice::bytesWritten, this, [this, raw] {
            Flush(*raw);
            if (raw->queue.size() < kClientQueue / 4 && raw->fillingSince) {
                raw->fillingSince.reset();
                ResumeSenders();
            }
        });
        // Queued: a socket may report its end inside a call of ours on it.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { Remove(socket); }, Qt::QueuedConnection);
        if (raw->lines->Waiting()) ReadFrom(*raw);
    }
}

// A client whose queue is half full holds the senders back, until it has
// been so for kStallPatience.
bool VirtualBusServer::HoldsBack(Client& c) {
    if (c.queue.size() < kClientQueue / 2) return false;
    const Clock::time_point now = Clock::now();
    if (!c.fillingSince) c.fillingSince = now;
    return now - *c.fillingSince < kStallPatience;
}

void VirtualBusServer::ReadFrom(Client& c) {
    if (reading_) return;  // a socket signal while forwarding: the loop below goes on
    reading_ = true;
    std::size_t lines = 0;
    bool heldBack = false;
    QByteArray line;
    for (;;) {
        if (lines++ == kLinesPerTurn) {
            // Let the event loop serve the others; this sender comes next.
            QTimer::singleShot(0, this, [this] { ResumeSenders(); });
            break;
        }
        for (const std::unique_ptr<Client>& other : clients_)
            if (other.get() != &c && HoldsBack(*other)) heldBack = true;
        if (heldBack || !c.lines->Next(line)) break;
        line = line.trimmed();
        if (line.startsWith("connect:")) {
            const QByteArray bus = line.mid(8);
            if (!c.gone && std::find(c.buses.begin(), c.buses.end(), bus) == c.buses.end()) c.buses.push_back(bus);
        } else if (line.startsWith("disconnect:")) {
            if (c.gone) continue;
            const QByteArray bus = line.mid(11);
            c.buses.erase(std::remove(c.buses.begin(), c.buses.end(), bus), c.buses.end());
            c.socket->disconnectFromHost();
            break;
        } else if (const qsizetype colon = line.indexOf(':'); colon > 0) {
            Forward(c, line.left(colon), line.mid(colon + 1));
        }
    }
    reading_ = false;
    if (heldBack && !resume_->isActive()) resume_->start(kStallPatience);
}

void VirtualBusServer::Forward(const Client& from, const QByteArray& bus, const QByteArray& rest) {
    for (const std::unique_ptr<Client>& to : clients_) {
        if (to.get() == &from) continue;  // never back to its origin
        if (std::find(to->buses.begin(), to->buses.end(), bus) == to->buses.end()) continue;
        to->queue.push_back(rest + '\n');
        if (to->queue.size() > kClientQueue) {
            to->queue.pop_front();
            ++dropped_;
        }
        Flush(*to);
    }
}

void VirtualBusServer::Flush(Client& c) {
    if (!c.socket->isOpen()) return;  // reset by the peer; Remove follows
    while (!c.queue.empty() && c.socket->bytesToWrite() < kSocketSlack) {
        c.socket->write(c.queue.front());
        c.queue.pop_front();
    }
}

void VirtualBusServer::ResumeSenders() {
    for (std::size_t i = 0; i < clients_.size(); ++i) {
        Client& c = *clients_[i];
        if (c.lines->Waiting()) ReadFrom(c);
    }
    EraseGone();
}

// A client that leaves is a reader no more, but what it sent before it left
// (up to a socket buffer or two) still goes to the others, at their pace
// like any sender's lines: forwarded at once, it would overrun the queue of
// a reader that is holding the bus back and lose the oldest lines.
void VirtualBusServer::Remove(QTcpSocket* socket) {
    const auto it = std::find_if(clients_.begin(), clients_.end(),
                                 [socket](const std::unique_ptr<Client>& c) { return c->socket == socket; });
    if (it == clients_.end() || (*it)->gone) return;
    Client& c = **it;
    c.gone = true;
    c.buses.clear();
    c.queue.clear();
    c.fillingSince.reset();
    ResumeSenders();  // its lines, and the senders it may have held back
}

void VirtualBusServer::EraseGone() {
    if (reading_) return;  // a client is being read; the next resume erases
    const auto done = [](const std::unique_ptr<Client>& c) { return c->gone && !c->lines->Waiting(); };
    for (const std::unique_ptr<Client>& c : clients_) {
        if (!done(c)) continue;
        QObject::disconnect(c->socket, nullptr, this, nullptr);
        c->socket->deleteLater();
    }
    clients_.erase(std::remove_if(clients_.begin(), clients_.end(), done), clients_.end());
}

void VirtualBusServer::ReportDrops() {
    if (dropped_ == reported_) return;
    qCWarning(lcBus, "virtual bus on port %u: %llu frames dropped in all for clients that did not read in time",
              static_cast<unsigned>(port_), static_cast<unsigned long long>(dropped_));
    reported_ = dropped_;
}
