#include "core/connections_reader.h"

#include <QStringDecoder>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/controller_json.h"

namespace {

using ControllerJson::is;
using ControllerJson::qtext;

// The members of a connection's "metadata" its record is built from.
struct Metadata {
    std::string_view host, sniffHost, destinationIp, destinationPort, network, sourceIp, sourcePort,
        processPath, inboundName;
    std::optional<std::string_view> process; // none when missing or null
};

// Reads `value` into `metadata`; none for anything but an object.
void readMetadata(ControllerJson::Value& value, std::optional<Metadata>& metadata) {
    Metadata& m = metadata.emplace();
    const bool isObject = value.members([&m](std::string_view key, ControllerJson::Value& v) {
        if (is(key, "host"))
            m.host = v.text();
        else if (is(key, "sniffHost"))
            m.sniffHost = v.text();
        else if (is(key, "destinationIP"))
            m.destinationIp = v.text();
        else if (is(key, "destinationPort"))
            m.destinationPort = v.text();
        else if (is(key, "network"))
            m.network = v.text();
        else if (is(key, "sourceIP"))
            m.sourceIp = v.text();
        else if (is(key, "sourcePort"))
            m.sourcePort = v.text();
        else if (is(key, "processPath"))
            m.processPath = v.text();
        else if (is(key, "inboundName"))
            m.inboundName = v.text();
        else if (is(key, "process"))
            m.process = v.isNull() ? std::nullopt : std::optional(v.text());
    });
    if (!isObject)
        metadata.reset();
}

// The texts of one record that no other record has (its id, start, host, target and source),
// decoded into one block of memory their strings share. A reply of thousands of connections would
// otherwise take, and later give back, five small allocations for each.
class RecordTexts {
public:
    void clear() { _count = 0; }
    // `to` gets the text of `pieces` joined, when decode() runs; an empty text leaves it as it is.
    void add(QString& to, std::string_view first, std::string_view separator = {},
             std::string_view last = {}) {
        if (first.empty() && last.empty())
            return;
        _pending[_count++] = {&to, {first, separator, last}};
    }
    void decode() {
        if (_count == 0)
            return;
        qsizetype size = 0;
        for (const Pending& text : std::span(_pending.data(), _count))
            for (std::string_view piece : text.pieces)
                size += qsizetype(piece.size());
        // UTF-8 never takes fewer bytes than UTF-16 takes units; each text ends with a zero, as
        // every QString does.
        auto [header, block] = QTypedArrayData<char16_t>::allocate(size + _count);
        Q_CHECK_PTR(header);
        QChar* out = reinterpret_cast<QChar*>(block);
        for (int i = 0; i < _count; ++i) {
            QChar* const begin = out;
            for (std::string_view piece : _pending[i].pieces)
                out = widen(out, piece);
            const qsizetype length = out - begin;
            *out++ = QChar(u'\0');
            *_pending[i].to = QString(QStringPrivate(header, reinterpret_cast<char16_t*>(begin), length));
        }
        // The block is given back when the last of its strings goes. Nothing else holds it yet, so
        // the count is set once rather than raised (atomically) for each string.
        header->ref_.storeRelaxed(_count);
        _count = 0;
    }

private:
    // Ids, times, hosts and addresses are ASCII: widened in place, without a call into the decoder
    // for each piece.
    QChar* widen(QChar* out, std::string_view piece) {
        char16_t* const units = reinterpret_cast<char16_t*>(out);
        std::size_t at = 0;
        for (; at < piece.size(); ++at) {
            const auto byte = static_cast<unsigned char>(piece[at]);
            if (byte >= 0x80)
                break;
            units[at] = byte;
        }
        if (at == piece.size())
            return out + at;
        // The rest from the first byte of a sequence on, as QString::fromUtf8 reads it.
        return _decoder.appendToBuffer(out + at,
                                       QByteArrayView(piece.data() + at, qsizetype(piece.size() - at)));
    }

    struct Pending {
        QString* to;
        std::array<std::string_view, 3> pieces;
    };
    std::array<Pending, 5> _pending;
    int _count = 0;
    // As QString::fromUtf8: each text on its own, a byte order mark kept as a character.
    QStringDecoder _decoder{QStringDecoder::Utf8,
                            QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom};
};

// Values keyed by short texts: the few hundred distinct texts of a reply, looked up tens of
// thousands of times. Open addressing over one array, the keys kept in one buffer and hashed a word
// at a time (a standard map takes an allocation for every key and a general-purpose hash).
template <typename T> class TextTable {
public:
    // The value of `key`, made by `make()` the first time the key is seen. Valid until the next call.
    template <typename Make> const T& get(std::string_view key, Make&& make) {
        const std::uint64_t hash = hashOf(key);
        if (2 * (_count + 1) > _slots.size())
            grow();
        std::size_t at = find(hash, key);
        if (!_slots[at].used) {
            T value = make(); // may use other tables, never this one
            Slot& slot = _slots[at];
            slot = {hash, _keys.size(), key.size(), true, std::move(value)};
            _keys.append(key);
            ++_count;
        }
        return _slots[at].value;
    }

private:
    struct Slot {
        std::uint64_t hash = 0;
        std::size_t offset = 0, size = 0; // of the key in _keys
        bool used = false;
        T value;
    };

    // Whether the `size` bytes at `a` and `b` are the same: a word at a time, without a call (most
    // keys are a few words long).
    static bool sameBytes(const char* a, const char* b, std::size_t size) {
        using ControllerJson::detail::load;
        if (size >= 8) {
            for (std::size_t at = 0; at + 8 < size; at += 8)
                if (load<std::uint64_t>(a + at) != load<std::uint64_t>(b + at))
                    return false;
            return load<std::uint64_t>(a + size - 8) == load<std::uint64_t>(b + size - 8);
        }
        if (size >= 4)
            return load<std::uint32_t>(a) == load<std::uint32_t>(b) &&
                   load<std::uint32_t>(a + size - 4) == load<std::uint32_t>(b + size - 4);
        for (std::size_t at = 0; at < size; ++at)
            if (a[at] != b[at])
                return false;
        return true;
    }

    static std::uint64_t hashOf(std::string_view text) {
        constexpr std::uint64_t k = 0x9e3779b97f4a7c15ull;
        std::uint64_t h = text.size() * k;
        const char* at = text.data();
        std::size_t left = text.size();
        const auto mix = [&h](std::uint64_t word) {
            h = (h ^ word) * k;
            h ^= h >> 29;
        };
        for (; left >= 8; at += 8, left -= 8)
            mix(ControllerJson::detail::load<std::uint64_t>(at));
        if (left > 0) {
            std::uint64_t tail = 0;
            std::memcpy(&tail, at, left);
            mix(tail);
        }
        return h ^ (h >> 32);
    }

    // The slot of `key`, or the free slot where it goes.
    std::size_t find(std::uint64_t hash, std::string_view key) const {
        const std::size_t mask = _slots.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            const Slot& slot = _slots[at];
            if (!slot.used || (slot.hash == hash && slot.size == key.size() &&
                               sameBytes(_keys.data() + slot.offset, key.data(), key.size())))
                return at;
        }
    }

    void grow() {
        std::vector<Slot> old =
            std::exchange(_slots, std::vector<Slot>(std::max<std::size_t>(64, 2 * _slots.size())));
        const std::size_t mask = _slots.size() - 1;
        for (Slot& slot : old) {
            if (!slot.used)
                continue;
            std::size_t at = slot.hash & mask;
            while (_slots[at].used)
                at = (at + 1) & mask;
            _slots[at] = std::move(slot);
        }
    }

    std::vector<Slot> _slots;
    std::size_t _count = 0;
    std::string _keys;
};

// Builds the records of one "/connections" reply. Its connections share many texts (the nodes and
// groups of their chains, rules, networks, processes, destinations): each distinct one is decoded
// once per reply and held by every record that has it, rather than decoded for each connection.
class ConnectionsReader {
public:
    // One element of the list read into `c`; false for anything but an object. A member given twice
    // counts with its later value, as in a parsed document.
    bool read(ControllerJson::Value& element, ConnectionInfo& c) {
        std::string_view id, start, rule, payload;
        std::optional<Metadata> metadata;
        const bool isObject = element.members([&](std::string_view key, ControllerJson::Value& v) {
            if (is(key, "id")) {
                id = v.text();
            } else if (is(key, "download")) {
                c.download = v.count();
            } else if (is(key, "upload")) {
                c.upload = v.count();
            } else if (is(key, "chains")) {
                _hops.clear();
                const bool isArray =
                    v.elements([this](ControllerJson::Value& hop) { _hops.push_back(hop.text()); });
                if (isArray)
                    c.chains = sharedChain();
                else
                    c.chains = QStringList();
            } else if (is(key, "rule")) {
                rule = v.text();
            } else if (is(key, "rulePayload")) {
                payload = v.text();
            } else if (is(key, "start")) {
                start = v.text();
            } else if (is(key, "metadata")) {
                readMetadata(v, metadata);
            }
        });
        if (!isObject)
            return false;
        c.rule = shared(
            payload.empty() ? rule : _scratch.assign(rule).append(1, '(').append(payload).append(1, ')'));
        _own.clear();
        _own.add(c.id, id);
        _own.add(c.start, start);
        if (metadata) {
            const Metadata& m = *metadata;
            c.destination = shared(endpoint(m.destinationIp, m.destinationPort));
            _own.add(c.host, !m.host.empty() ? m.host : !m.sniffHost.empty() ? m.sniffHost : m.destinationIp);
            // The host name (else the destination IP) and the port when it is known.
            if (m.host.empty() && !m.destinationIp.empty())
                c.target = c.destination;
            else if (!m.destinationPort.empty())
                _own.add(c.target, m.host, ":", m.destinationPort);
            else if (!m.host.empty())
                _own.add(c.target, m.host);
            c.network = shared(m.network);
            c.process = shared(m.process ? *m.process : m.processPath);
            c.inbound = shared(m.inboundName);
            if (m.sourcePort.empty())
                _own.add(c.source, m.sourceIp);
            else if (!m.sourceIp.empty())
                _own.add(c.source, m.sourceIp, ":", m.sourcePort);
        }
        _own.decode();
        return true;
    }

private:
    // A copy, which the record takes over by a move (assigning from a reference is a call into Qt).
    QString shared(std::string_view utf8) {
        if (utf8.empty()) // most connections have no process
            return QString();
        return _texts.get(utf8, [utf8] { return qtext(utf8); });
    }

    // The chain of `_hops`, keyed by each hop's length and text.
    const QStringList& sharedChain() {
        _scratch.clear();
        for (std::string_view hop : _hops) {
            const std::size_t size = hop.size();
            _scratch.append(reinterpret_cast<const char*>(&size), sizeof size).append(hop);
        }
        return _chains.get(_scratch, [this] {
            QStringList chain;
            chain.reserve(static_cast<qsizetype>(_hops.size()));
            for (std::string_view hop : _hops)
                chain.append(shared(hop));
            return chain;
        });
    }

    // "ip:port", the IP alone without a port, "" without an IP.
    std::string_view endpoint(std::string_view ip, std::string_view port) {
        if (ip.empty() || port.empty())
            return ip;
        return _scratch.assign(ip).append(1, ':').append(port);
    }

    TextTable<QString> _texts;
    TextTable<QStringList> _chains;
    RecordTexts _own;
    std::vector<std::string_view> _hops;
    std::string _scratch;
};

} // namespace

ConnectionsSnapshot readConnections(const QByteArray& body) {
    // The list is fetched every second and can hold thousands of connections: each record is built
    // while the body is read, and the members the records never use are only checked.
    ConnectionsSnapshot snapshot;
    ConnectionsReader reader;
    ControllerJson::read(body, [&](ControllerJson::Value& root) {
        root.members([&](std::string_view key, ControllerJson::Value& value) {
            if (is(key, "uploadTotal")) {
                snapshot.uploadTotal = value.count();
            } else if (is(key, "downloadTotal")) {
                snapshot.downloadTotal = value.count();
            } else if (is(key, "connections")) {
                // The core sends null rather than [] when there are no connections.
                snapshot.connections.clear();
                // Room for the list at once, from the size of the reply (the core writes some 700
                // bytes per connection): grown one doubling at a time, a list of thousands of records
                // is moved several times over. A reply of another kind gets no more than a guess.
                snapshot.connections.reserve(std::min<qsizetype>(body.size() / 700 + 1, 65536));
                value.elements([&](ControllerJson::Value& element) {
                    if (!reader.read(element, snapshot.connections.emplaceBack()))
                        snapshot.connections.removeLast();
                });
            }
        });
    });
    return snapshot;
}
