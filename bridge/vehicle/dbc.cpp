#include "vehicle/dbc.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "can/can_frame.h"
#include "vehicle/dbc_lexer.h"

namespace vehicle {

const DbcSignal* DbcMessage::Signal(const std::string& signalName) const {
    for (const DbcSignal& s : signals)
        if (s.name == signalName) return &s;
    return nullptr;
}

const DbcMessage* Dbc::Message(const std::string& messageName) const {
    for (const DbcMessage& m : messages)
        if (m.name == messageName) return &m;
    return nullptr;
}

namespace {

// BO_ 3221225472 (bit 31 and 30 set): the pseudo-message some tools keep
// signals in that no frame carries. It and its signals are skipped.
constexpr std::uint32_t kIndependentSignalsId = 0xC0000000u;

// The labels of all value tables together: real files have some thousands;
// a file of nothing but labels is refused past this many, which keeps their
// memory within a few times the labels' text.
constexpr std::size_t kMaxLabels = std::size_t{1} << 18;

bool IsName(std::string_view s) {
    if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
    for (const char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

bool ParseUnsigned(std::string_view s, std::uint64_t max, std::uint64_t& out) {
    if (s.empty() || s[0] < '0' || s[0] > '9') return false;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), out, 10);
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && out <= max;
}

bool ParseNumber(std::string_view s, double& out) {
    const char* b = s.data();
    if (!s.empty() && s[0] == '+') ++b;  // from_chars takes no leading '+'
    const auto r = std::from_chars(b, s.data() + s.size(), out, std::chars_format::general);
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(out);
}

// A VAL_ raw value: a whole number from -2^63 to 2^64 - 1 (as DBC files
// write them, decimal with an optional sign). `above`: beyond INT64_MAX,
// `out` then its 64 bits.
bool ParseRawValue(std::string_view s, std::int64_t& out, bool& above) {
    const bool negative = !s.empty() && s[0] == '-';
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
    std::uint64_t magnitude = 0;
    if (!ParseUnsigned(s, UINT64_MAX, magnitude)) return false;
    if (negative) {
        if (magnitude > std::uint64_t{1} << 63) return false;
        out = static_cast<std::int64_t>(0 - magnitude);
        above = false;
        return true;
    }
    above = magnitude > static_cast<std::uint64_t>(INT64_MAX);
    out = static_cast<std::int64_t>(magnitude);
    return true;
}

std::string Hex(std::uint32_t v) {
    char buf[16];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, 16);
    return "0x" + std::string(buf, r.ptr);
}

// A DBC keyword: capitals and '_', ending in '_' (VERSION aside).
bool IsKeyword(const DbcToken& t) {
    if (t.kind != DbcToken::Word || t.text.empty()) return false;
    if (t.text == "VERSION") return true;
    for (const char c : t.text)
        if (!((c >= 'A' && c <= 'Z') || c == '_')) return false;
    return t.text.back() == '_';
}

// Where each message and signal read so far is, by identifier and by name,
// so that a line naming one costs the same however many came before it.
// Names are views into the DBC text (words), which outlives the reading;
// entries are indexes, which stay right as the vectors grow.
class DbcIndex {
  public:
    static constexpr int kNone = -1;

    int Message(std::uint32_t id, bool extended) const { return Get(byId_, Key(id, extended)); }
    int Message(std::string_view name) const { return Get(byName_, name); }
    int Signal(int message, std::string_view name) const { return Get(signals_, SignalKey{message, name}); }

    void AddMessage(int message, std::uint32_t id, bool extended, std::string_view name) {
        byId_.emplace(Key(id, extended), message);
        byName_.emplace(name, message);
    }
    void AddSignal(int message, int signal, std::string_view name) { signals_.emplace(SignalKey{message, name}, signal); }

  private:
    struct SignalKey {
        int message;
        std::string_view name;
        bool operator==(const SignalKey&) const = default;
    };
    struct SignalKeyHash {
        std::size_t operator()(const SignalKey& k) const noexcept {
            return std::hash<std::string_view>{}(k.name) ^ (static_cast<std::size_t>(k.message) * 0x9E3779B97F4A7C15u);
        }
    };
    // An identifier is at most 29 bits: bit 31 tells extended from standard.
    static std::uint32_t Key(std::uint32_t id, bool extended) { return id | (extended ? 0x80000000u : 0); }
    template <class Map, class K>
    static int Get(const Map& map, const K& key) {
        const auto it = map.find(key);
        return it == map.end() ? kNone : it->second;
    }

    std::unordered_map<std::uint32_t, int> byId_;
    std::unordered_map<std::string_view, int> byName_;
    std::unordered_map<SignalKey, int, SignalKeyHash> signals_;
};

// Reads statement by statement, pulling tokens from the lexer as it goes.
class Parser {
  public:
    Parser(std::string_view text, const std::string& fileName, Dbc& dbc) : lex_(text), file_(fileName), dbc_(dbc) {}

    bool Run(std::string& error) {
        while (Here()) {
            if (!Statement()) break;
        }
        if (why_.empty()) Finish();
        // A fault of the text itself (a NUL byte, a string never closed) is
        // the one reported, even after a statement before it failed.
        int faultLine = 0;
        std::string fault;
        if (!lex_.CheckRest(faultLine, fault)) {
            dbc_.messages.clear();
            error = file_ + ":" + std::to_string(faultLine) + ": " + fault;
            return false;
        }
        if (!why_.empty()) {
            error = file_ + ":" + std::to_string(whyLine_) + ": " + why_;
            return false;
        }
        return true;
    }

  private:
    DbcLexer lex_;
    const std::string& file_;
    Dbc& dbc_;
    DbcIndex index_;
    std::string why_;
    int whyLine_ = 0;
    int currentIndex_ = -1;          // of the message SG_ lines belong to
    bool skippingMessage_ = false;   // under the independent-signals pseudo-message
    std::size_t labels_ = 0;         // in all signals' value tables

    bool Fail(int line, std::string why) {
        if (why_.empty()) {
            why_ = std::move(why);
            whyLine_ = line;
        }
        return false;
    }
    // The token at the cursor, nullptr at the end.
    const DbcToken* Here() { return lex_.Peek(); }
    bool HereIs(DbcToken::Kind kind) {
        const DbcToken* t = Here();
        return t && t->kind == kind;
    }
    bool HereIsPunct(char c) {
        const DbcToken* t = Here();
        return t && t->kind == DbcToken::Punct && t->text[0] == c;
    }
    int LineHere() {
        const DbcToken* t = Here();
        return t ? t->line : lex_.LastLine();
    }
    std::string Quoted() {
        const DbcToken* t = Here();
        if (t == nullptr) return "the end of the file";
        std::string shown(t->text.substr(0, 40));
        for (char& c : shown)
            if (c < ' ' || c > '~') c = '?';
        return t->kind == DbcToken::String ? "\"" + shown + "\"" : "'" + shown + "'";
    }
    bool Expected(std::string_view what) {
        return Fail(LineHere(), "expected " + std::string(what) + ", not " + Quoted());
    }

    bool Punct(char c, const char* context) {
        if (HereIsPunct(c)) {
            lex_.Advance();
            return true;
        }
        return Expected(std::string("'") + c + "' " + context);
    }
    // A word's text is a view into the DBC text: it stays valid while reading.
    bool Word(std::string_view& out, std::string_view what) {
        if (HereIs(DbcToken::Word)) {
            out = Here()->text;
            lex_.Advance();
            return true;
        }
        return Expected(what);
    }
    bool Number(double& out, std::string_view what) {
        if (HereIs(DbcToken::Word) && ParseNumber(Here()->text, out)) {
            lex_.Advance();
            return true;
        }
        return Expected(what);
    }
    bool Unsigned(std::uint64_t max, std::uint64_t& out, std::string_view what) {
        if (HereIs(DbcToken::Word) && ParseUnsigned(Here()->text, max, out)) {
            lex_.Advance();
            return true;
        }
        return Expected(what);
    }
    bool String(std::string& out, std::string_view what) {
        if (HereIs(DbcToken::String)) {
            out.assign(Here()->text);
            lex_.Advance();
            return true;
        }
        return Expected(what);
    }
    bool OnLine(int line) {
        const DbcToken* t = Here();
        return t && t->line == line && !t->firstOnLine;
    }
    void SkipRestOfLine(int line) {
        while (OnLine(line)) lex_.Advance();
    }

    DbcMessage* FindMessage(std::uint32_t id, bool extended) {
        const int i = index_.Message(id, extended);
        return i == DbcIndex::kNone ? nullptr : &dbc_.messages[static_cast<std::size_t>(i)];
    }
    // The signal `name` of message `m`, nullptr where it has none.
    DbcSignal* FindSignal(DbcMessage& m, std::string_view name) {
        const int i = index_.Signal(static_cast<int>(&m - dbc_.messages.data()), name);
        return i == DbcIndex::kNone ? nullptr : &m.signals[static_cast<std::size_t>(i)];
    }
    // A BO_ identifier as written: false when it is none (error set);
    // `skip` when it names the independent-signals pseudo-message.
    bool MessageId(std::uint32_t& id, bool& extended, bool& skip) {
        std::uint64_t raw = 0;
        const int line = LineHere();
        if (!Unsigned(0xFFFFFFFFu, raw, "a message identifier (decimal; bit 31 set for an extended one)")) return false;
        skip = raw == kIndependentSignalsId;
        extended = (raw & 0x80000000u) != 0;
        id = static_cast<std::uint32_t>(raw & 0x7FFFFFFFu);
        if (skip) return true;
        if (extended && id > kMaxExtendedId)
            return Fail(line, "identifier " + std::to_string(raw) + " is no extended identifier (expected bit 31 and 29 bits)");
        if (!extended && id > kMaxStandardId)
            return Fail(line, "identifier " + std::to_string(raw) +
                                  " is above 0x7FF (expected an 11-bit identifier, or bit 31 set for an extended one)");
        return true;
    }

    bool Statement() {
        const DbcToken& k = *Here();
        if (k.kind != DbcToken::Word || !IsKeyword(k))
            return Expected("a section keyword (BO_, SG_, CM_, BA_, VAL_, ...)");
        const std::string_view keyword = k.text;  // a word: valid past Advance
        const int line = k.line;
        if (keyword != "SG_") {
            currentIndex_ = -1;
            skippingMessage_ = false;
        }
        lex_.Advance();
        if (keyword == "BO_") return Message(line);
        if (keyword == "SG_") return SignalLine(line);
        if (keyword == "CM_") return Comment(line);
        if (keyword == "SIG_VALTYPE_") return ValueTypeLine(line);
        if (keyword == "VAL_") return ValueTable(line);
        if (keyword == "BA_") return Attribute();
        if (keyword == "NS_") {
            // NS_ : and then the names of the sections, one a line.
            if (HereIsPunct(':')) lex_.Advance();
            while (HereIs(DbcToken::Word) && Here()->firstOnLine && (lex_.Peek(1) == nullptr || lex_.Peek(1)->firstOnLine))
                lex_.Advance();
            return true;
        }
        if (keyword == "VERSION" || keyword == "BS_" || keyword == "BU_") {
            SkipRestOfLine(line);
            return true;
        }
        // Any other section (VAL_, VAL_TABLE_, BA_DEF_, BA_, EV_, ...): up to
        // its ';', or up to the next section that starts a line.
        for (const DbcToken* t; (t = Here()) != nullptr; lex_.Advance()) {
            if (t->kind == DbcToken::Punct && t->text[0] == ';') {
                lex_.Advance();
                return true;
            }
            if (t->firstOnLine && IsKeyword(*t)) return true;
        }
        return true;
    }

    bool Message(int line) {
        std::uint32_t id = 0;
        bool extended = false, skip = false;
        if (!MessageId(id, extended, skip)) return false;
        std::string_view nameText;
        if (!Word(nameText, "the message's name")) return false;
        const std::string name(nameText);
        if (!IsName(name)) return Fail(line, "message name '" + name + "' is not a name (letters, digits and '_')");
        if (!Punct(':', "after the message's name")) return false;
        std::uint64_t length = 0;
        const int lengthLine = LineHere();
        if (!Unsigned(1000, length, "the message's length in bytes")) return false;
        if (!FdLengthValid(static_cast<std::uint32_t>(length)) || length > kFdMaxData)
            return Fail(lengthLine, "message " + name + " is " + std::to_string(length) +
                                        " bytes long (expected 0 to 8, or a CAN FD length: 12, 16, 20, 24, 32, 48, 64)");
        std::string transmitter;
        if (OnLine(line) && HereIs(DbcToken::Word)) {
            transmitter.assign(Here()->text);
            lex_.Advance();
        }
        if (OnLine(line)) return Expected("the end of the BO_ line");
        if (skip) {
            skippingMessage_ = true;
            return true;
        }
        if (const DbcMessage* other = FindMessage(id, extended))
            return Fail(line, "message " + name + " has identifier " + Hex(id) + (extended ? " (extended)" : "") +
                                  ", which message " + other->name + " on line " + std::to_string(other->line) +
                                  " has already");
        if (const int other = index_.Message(nameText); other != DbcIndex::kNone)
            return Fail(line, "message name " + name + " is taken already (line " +
                                  std::to_string(dbc_.messages[static_cast<std::size_t>(other)].line) + ")");
        DbcMessage m;
        m.id = id;
        m.extended = extended;
        m.name = name;
        m.length = static_cast<unsigned>(length);
        m.transmitter = transmitter;
        m.line = line;
        dbc_.messages.push_back(std::move(m));
        currentIndex_ = static_cast<int>(dbc_.messages.size()) - 1;
        index_.AddMessage(currentIndex_, id, extended, nameText);
        return true;
    }

    bool SignalLine(int line) {
        if (currentIndex_ < 0 && !skippingMessage_) return Fail(line, "SG_ outside a message (expected a BO_ line before it)");
        DbcSignal s;
        s.line = line;
        std::string_view nameText;
        if (!Word(nameText, "the signal's name")) return false;
        s.name.assign(nameText);
        if (!IsName(s.name)) return Fail(line, "signal name '" + s.name + "' is not a name (letters, digits and '_')");
        if (HereIs(DbcToken::Word)) {
            const std::string mux(Here()->text);
            lex_.Advance();
            if (mux == "M") {
                s.multiplexor = true;
            } else if (mux.size() >= 2 && mux[0] == 'm') {
                std::uint64_t value = 0;
                const bool alsoMultiplexor = mux.back() == 'M';
                const std::string digits = mux.substr(1, mux.size() - 1 - (alsoMultiplexor ? 1 : 0));
                if (!ParseUnsigned(digits, 0x7FFFFFFF, value))
                    return Fail(line, "expected 'M', 'mN' or ':' after signal " + s.name + ", not '" + mux + "'");
                if (alsoMultiplexor)
                    return Fail(line, "signal " + s.name + " is '" + mux +
                                          "': extended multiplexing (a multiplexed multiplexor) is not supported");
                s.muxValue = static_cast<int>(value);
            } else {
                return Fail(line, "expected 'M', 'mN' or ':' after signal " + s.name + ", not '" + mux + "'");
            }
        }
        if (!Punct(':', "after the signal's name")) return false;
        std::uint64_t start = 0, length = 0;
        if (!Unsigned(100000, start, "the signal's start bit")) return false;
        if (!Punct('|', "between start bit and length")) return false;
        const int lengthLine = LineHere();
        if (!Unsigned(100000, length, "the signal's length in bits")) return false;
        if (length < 1 || length > 64)
            return Fail(lengthLine, "signal " + s.name + " is " + std::to_string(length) + " bits long (expected 1 to 64)");
        if (!Punct('@', "after the length")) return false;
        const std::string_view order = HereIs(DbcToken::Word) ? Here()->text : std::string_view();
        if (order.size() != 2 || (order[0] != '0' && order[0] != '1') || (order[1] != '+' && order[1] != '-'))
            return Expected("the byte order and sign after '@' (1+, 1-: little endian; 0+, 0-: big endian)");
        lex_.Advance();
        const bool bigEndian = order[0] == '0';
        s.type = order[1] == '-' ? ValueType::Signed : ValueType::Unsigned;
        if (!Punct('(', "before factor and offset") || !Number(s.factor, "the signal's factor") ||
            !Punct(',', "between factor and offset") || !Number(s.offset, "the signal's offset") ||
            !Punct(')', "after the offset") || !Punct('[', "before minimum and maximum") ||
            !Number(s.minimum, "the signal's minimum") || !Punct('|', "between minimum and maximum") ||
            !Number(s.maximum, "the signal's maximum") || !Punct(']', "after the maximum") ||
            !String(s.unit, "the signal's unit in double quotes"))
            return false;
        // The receivers: names and commas to the end of the line.
        for (const DbcToken* t; (t = Here()) != nullptr && !t->firstOnLine; lex_.Advance())
            if (!(t->kind == DbcToken::Word || (t->kind == DbcToken::Punct && t->text[0] == ',')))
                return Expected("the receiving nodes (names separated by ',') or the end of the SG_ line");
        if (skippingMessage_) return true;
        DbcMessage* msg = &dbc_.messages[static_cast<std::size_t>(currentIndex_)];
        s.startBit = static_cast<unsigned>(start);
        if (!MakeBitField(s.startBit, static_cast<unsigned>(length), bigEndian, s.field))
            return Fail(line, "signal " + s.name + " (start bit " + std::to_string(start) + ", " + std::to_string(length) +
                                  " bits, " + (bigEndian ? "big" : "little") + " endian) runs past 64 bytes");
        if (s.field.BytesNeeded() > msg->length)
            return Fail(line, "signal " + s.name + " (start bit " + std::to_string(start) + ", " + std::to_string(length) +
                                  " bits, " + (bigEndian ? "big" : "little") + " endian) needs " +
                                  std::to_string(s.field.BytesNeeded()) + " bytes; message " + msg->name + " has " +
                                  std::to_string(msg->length));
        if (const DbcSignal* other = FindSignal(*msg, nameText))
            return Fail(line, "message " + msg->name + " has a signal " + s.name + " already (line " +
                                  std::to_string(other->line) + ")");
        if (s.multiplexor) {
            if (msg->multiplexorIndex >= 0)
                return Fail(line, "message " + msg->name + " has a second multiplexor " + s.name +
                                      " (the first is " + msg->signals[msg->multiplexorIndex].name +
                                      "; extended multiplexing is not supported)");
            msg->multiplexorIndex = static_cast<int>(msg->signals.size());
        }
        index_.AddSignal(currentIndex_, static_cast<int>(msg->signals.size()), nameText);
        msg->signals.push_back(std::move(s));
        return true;
    }

    // CM_ [BU_ node | BO_ id | SG_ id signal | EV_ name] "text" ;
    bool Comment(int line) {
        std::string* target = nullptr;
        bool skip = false;
        if (HereIs(DbcToken::Word)) {
            const std::string what(Here()->text);
            lex_.Advance();
            if (what == "BU_" || what == "EV_") {
                std::string_view name;
                if (!Word(name, "a name after CM_ " + what)) return false;
                skip = true;
            } else if (what == "BO_" || what == "SG_") {
                std::uint32_t id = 0;
                bool extended = false;
                if (!MessageId(id, extended, skip)) return false;
                DbcMessage* m = skip ? nullptr : FindMessage(id, extended);
                if (!skip && m == nullptr)
                    return Fail(line, "CM_ " + what + " names message " + Hex(id) + (extended ? " (extended)" : "") +
                                          ", which no BO_ defines");
                if (what == "BO_") {
                    if (m) target = &m->comment;
                } else {
                    std::string_view name;
                    if (!Word(name, "a signal's name after CM_ SG_ and the identifier")) return false;
                    if (m) {
                        if (DbcSignal* s = FindSignal(*m, name)) target = &s->comment;
                        if (target == nullptr)
                            return Fail(line, "CM_ SG_ names signal " + std::string(name) + ", which message " + m->name +
                                                  " lacks");
                    }
                }
            } else {
                return Fail(line, "expected BU_, BO_, SG_, EV_ or a string after CM_, not '" + what + "'");
            }
        } else {
            skip = true;  // the network's comment
        }
        std::string text;
        if (!String(text, "the comment in double quotes")) return false;
        if (!Punct(';', "after the comment")) return false;
        if (!skip && target) *target = std::move(text);
        return true;
    }

    // SIG_VALTYPE_ id signal : 1|2 ;  (1: float32, 2: float64)
    bool ValueTypeLine(int line) {
        std::uint32_t id = 0;
        bool extended = false, skip = false;
        if (!MessageId(id, extended, skip)) return false;
        std::string_view nameText;
        if (!Word(nameText, "a signal's name after SIG_VALTYPE_ and the identifier")) return false;
        const std::string name(nameText);
        if (HereIsPunct(':')) lex_.Advance();
        std::uint64_t kind = 0;
        if (!Unsigned(3, kind, "the value type (0: integer, 1: float32, 2: float64)")) return false;
        if (kind == 3) return Fail(line, "expected the value type 0 (integer), 1 (float32) or 2 (float64), not 3");
        if (!Punct(';', "after the value type")) return false;
        if (skip) return true;
        DbcMessage* m = FindMessage(id, extended);
        if (m == nullptr) return Fail(line, "SIG_VALTYPE_ names message " + Hex(id) + ", which no BO_ defines");
        DbcSignal* s = FindSignal(*m, nameText);
        if (s == nullptr) return Fail(line, "SIG_VALTYPE_ names signal " + name + ", which message " + m->name + " lacks");
        if (kind == 0) return true;
        const unsigned want = kind == 1 ? 32 : 64;
        if (s->field.length != want)
            return Fail(line, "signal " + name + " is " + std::to_string(s->field.length) + " bits long; a " +
                                  (kind == 1 ? "float32" : "float64") + " must be " + std::to_string(want));
        if (s->multiplexor) return Fail(line, "multiplexor " + name + " cannot be a float");
        s->type = kind == 1 ? ValueType::Float32 : ValueType::Float64;
        return true;
    }

    // Up to the section's ';', or up to the next section that starts a line.
    bool SkipSection() {
        for (const DbcToken* t; (t = Here()) != nullptr; lex_.Advance()) {
            if (t->kind == DbcToken::Punct && t->text[0] == ';') {
                lex_.Advance();
                return true;
            }
            if (t->firstOnLine && IsKeyword(*t)) return true;
        }
        return true;
    }

    // VAL_ id signal { value "label" } ;  A signal's labels, by raw value.
    // VAL_ name { value "label" } ;  An environment variable's: skipped.
    bool ValueTable(int line) {
        if (HereIs(DbcToken::Word) && !(Here()->text[0] >= '0' && Here()->text[0] <= '9')) return SkipSection();
        std::uint32_t id = 0;
        bool extended = false, skip = false;
        if (!MessageId(id, extended, skip)) return false;
        std::string_view nameText;
        if (!Word(nameText, "a signal's name after VAL_ and the identifier")) return false;
        std::vector<std::pair<std::int64_t, std::string>> labels;
        std::vector<bool> beyond;  // values above INT64_MAX, kept as their 64 bits
        while (!HereIsPunct(';')) {
            std::int64_t value = 0;
            bool above = false;
            if (!(HereIs(DbcToken::Word) && ParseRawValue(Here()->text, value, above)))
                return Expected("a raw value (a whole number) or ';' in VAL_");
            const std::string_view valueText = Here()->text;  // a word: valid past Advance
            lex_.Advance();
            std::string label;
            if (!String(label, "a label in double quotes after raw value " + std::string(valueText)))
                return false;
            if (labels_ + labels.size() >= kMaxLabels)
                return Fail(line, "the value tables hold more than " + std::to_string(kMaxLabels) + " labels");
            labels.emplace_back(value, std::move(label));
            beyond.push_back(above);
        }
        lex_.Advance();
        if (skip) return true;
        DbcMessage* m = FindMessage(id, extended);
        if (m == nullptr)
            return Fail(line, "VAL_ names message " + Hex(id) + (extended ? " (extended)" : "") + ", which no BO_ defines");
        DbcSignal* s = FindSignal(*m, nameText);
        if (s == nullptr)
            return Fail(line, "VAL_ names signal " + std::string(nameText) + ", which message " + m->name + " lacks");
        // A value above INT64_MAX names a raw value of an unsigned signal
        // only (ChoiceKey looks those up by their 64 bits).
        if (s->type != ValueType::Unsigned) {
            std::size_t kept = 0;
            for (std::size_t i = 0; i < labels.size(); ++i)
                if (!beyond[i] && kept++ != i) labels[kept - 1] = std::move(labels[i]);
            labels.resize(kept);
        }
        // Sorted by value; of a value given twice, the last label.
        std::stable_sort(labels.begin(), labels.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::size_t kept = 0;
        for (std::size_t i = 0; i < labels.size(); ++i) {
            if (i + 1 < labels.size() && labels[i + 1].first == labels[i].first) continue;
            if (kept++ != i) labels[kept - 1] = std::move(labels[i]);
        }
        labels.resize(kept);
        labels_ = labels_ - s->choices.size() + labels.size();  // a later VAL_ replaces the table
        s->choices = std::move(labels);
        return true;
    }

    // BA_ "GenMsgCycleTime" BO_ id ms ;  A message's cycle time. Every
    // other attribute is skipped, and so is this one where it names no
    // message or gives no whole number of milliseconds.
    bool Attribute() {
        const DbcToken* object = lex_.Peek(1);
        if (!(HereIs(DbcToken::String) && Here()->text == "GenMsgCycleTime" && object != nullptr &&
              object->kind == DbcToken::Word && object->text == "BO_"))
            return SkipSection();
        lex_.Advance();
        lex_.Advance();
        std::uint64_t raw = 0, ms = 0;
        if (!HereIs(DbcToken::Word) || !ParseUnsigned(Here()->text, 0xFFFFFFFFu, raw)) return SkipSection();
        lex_.Advance();
        if (!HereIs(DbcToken::Word) || !ParseUnsigned(Here()->text, 0x7FFFFFFF, ms)) return SkipSection();
        lex_.Advance();
        if (!HereIsPunct(';')) return SkipSection();
        lex_.Advance();
        const bool extended = (raw & 0x80000000u) != 0;
        if (DbcMessage* m = FindMessage(static_cast<std::uint32_t>(raw & 0x7FFFFFFFu), extended))
            m->cycleTimeMs = static_cast<int>(ms);
        return true;
    }

    void Finish() {
        for (const DbcMessage& m : dbc_.messages)
            for (const DbcSignal& s : m.signals)
                if (s.muxValue >= 0 && m.multiplexorIndex < 0) {
                    Fail(s.line, "signal " + s.name + " is multiplexed (m" + std::to_string(s.muxValue) +
                                     ") but message " + m.name + " has no multiplexor (M)");
                    return;
                }
    }
};

}  // namespace

bool ParseDbc(const std::string& text, const std::string& fileName, Dbc& dbc, std::string& error) {
    dbc = Dbc{};
    dbc.fileName = fileName;
    return Parser(text, fileName, dbc).Run(error);
}

}  // namespace vehicle
