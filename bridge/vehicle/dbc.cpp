#include "vehicle/dbc.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <climits>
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
    for (const DbcSignal& s : signals)
        if (!s.longName.empty() && s.longName == signalName) return &s;
    return nullptr;
}

const DbcMessage* Dbc::Message(const std::string& messageName) const {
    for (const DbcMessage& m : messages)
        if (m.name == messageName) return &m;
    for (const DbcMessage& m : messages)
        if (!m.longName.empty() && m.longName == messageName) return &m;
    return nullptr;
}

const DbcLeftOut* Dbc::LeftOut(const std::string& messageName) const {
    for (const DbcLeftOut& m : leftOut)
        if (m.name == messageName || (!m.longName.empty() && m.longName == messageName)) return &m;
    return nullptr;
}

namespace {

// BO_ 3221225472 (bit 31 and 30 set): the pseudo-message some tools keep
// signals in that no frame carries. It and its signals are skipped.
constexpr std::uint32_t kIndependentSignalsId = 0xC0000000u;

// The largest multiplexor value a line may name: what MuxRawValue reads.
constexpr std::uint64_t kMaxMuxValue = 0x7FFFFFFFFFFFFFFFu;

// Sorted, overlapping and adjacent ranges joined.
void Normalise(std::vector<MuxRange>& ranges) {
    std::sort(ranges.begin(), ranges.end(), [](const MuxRange& a, const MuxRange& b) { return a.low < b.low; });
    std::size_t kept = 0;
    for (const MuxRange& r : ranges) {
        if (kept > 0 && r.low <= ranges[kept - 1].high + (ranges[kept - 1].high < INT64_MAX ? 1 : 0)) {
            ranges[kept - 1].high = std::max(ranges[kept - 1].high, r.high);
        } else {
            ranges[kept++] = r;
        }
    }
    ranges.resize(kept);
}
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
    // A 32-bit value has at most eight hex digits, so the buffer cannot run out. to_chars writes
    // no terminator, hence the string is built from the two pointers.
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
// A fault it can step over is a warning: the message it lies in, or the
// statement, is left out, and reading goes on at the next section keyword
// that starts a line.
class Parser {
  public:
    Parser(std::string_view text, const std::string& fileName, Dbc& dbc) : lex_(text), file_(fileName), dbc_(dbc) {}

    bool Run(std::string& error) {
        while (Here()) {
            if (Statement()) continue;
            if (fatal_) break;
            StepOver();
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
    static constexpr int kKept = -1;

    DbcLexer lex_;
    const std::string& file_;
    Dbc& dbc_;
    DbcIndex index_;
    std::string why_;
    int whyLine_ = 0;
    bool fatal_ = false;
    int currentIndex_ = -1;          // of the message SG_ lines belong to
    bool skippingMessage_ = false;   // under the independent-signals pseudo-message or a left-out one
    // What a fault stepped over leaves out: the statement's keyword, or,
    // inside a message (BO_ and its SG_ lines), that message.
    std::string_view statement_;
    bool inMessage_ = false;
    std::string pendingName_;        // a message's name read before it is kept
    std::vector<int> leftOutOf_;     // by message: its index in dbc_.leftOut, or kKept
    std::size_t labels_ = 0;         // in all signals' value tables

    bool Fail(int line, std::string why) {
        if (why_.empty()) {
            why_ = std::move(why);
            whyLine_ = line;
        }
        return false;
    }
    bool Fatal(int line, std::string why) {
        fatal_ = true;
        return Fail(line, std::move(why));
    }
    std::string Warn(int line, const std::string& what) {
        std::string text = file_ + ":" + std::to_string(line) + ": " + what;
        ++dbc_.warningCount;
        if (dbc_.warnings.size() < kMaxDbcWarnings) dbc_.warnings.push_back(text);
        return text;
    }
    void LeaveOut(int message, const std::string& warning) {
        int& slot = leftOutOf_[static_cast<std::size_t>(message)];
        if (slot != kKept) return;
        slot = static_cast<int>(dbc_.leftOut.size());
        dbc_.leftOut.push_back({dbc_.messages[static_cast<std::size_t>(message)].name, {}, warning});
    }
    bool Kept(int message) const { return leftOutOf_[static_cast<std::size_t>(message)] == kKept; }
    // The fault in why_ as a warning, what it lies in left out, and on to
    // the next section.
    void StepOver() {
        std::string what = why_ + "; ";
        if (!inMessage_) {
            what += std::string(statement_) + " left out";
            Warn(whyLine_, what);
        } else if (currentIndex_ >= 0) {
            what += "message " + dbc_.messages[static_cast<std::size_t>(currentIndex_)].name + " left out";
            LeaveOut(currentIndex_, Warn(whyLine_, what));
        } else if (!pendingName_.empty()) {
            what += "message " + pendingName_ + " left out";
            dbc_.leftOut.push_back({pendingName_, {}, Warn(whyLine_, what)});
        } else {
            what += "the BO_ line and its signals left out";
            Warn(whyLine_, what);
        }
        if (inMessage_) {
            // Its SG_ lines go with it.
            currentIndex_ = -1;
            skippingMessage_ = true;
        }
        why_.clear();
        SkipToSection();
    }
    void SkipToSection() {
        for (const DbcToken* t; (t = Here()) != nullptr && !(t->firstOnLine && IsKeyword(*t));) lex_.Advance();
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

    // A name of letters, digits and '_'; one starting with a digit, as some
    // public databases write them, with a warning.
    bool CheckName(std::string_view name, const char* what, int line) {
        if (IsName(name)) return true;
        if (!name.empty() && name[0] >= '0' && name[0] <= '9' && IsName("_" + std::string(name.substr(1)))) {
            Warn(line, std::string(what) + " name '" + std::string(name) + "' starts with a digit (read as it is)");
            return true;
        }
        return Fail(line, std::string(what) + " name '" + std::string(name) + "' is not a name (letters, digits and '_')");
    }

    // The message of that identifier, or DbcIndex::kNone.
    int FindMessage(std::uint32_t id, bool extended) const { return index_.Message(id, extended); }
    DbcMessage& At(int message) { return dbc_.messages[static_cast<std::size_t>(message)]; }
    // The signal `name` of message `m`, nullptr where it has none.
    DbcSignal* FindSignal(int m, std::string_view name) {
        const int i = index_.Signal(m, name);
        return i == DbcIndex::kNone ? nullptr : &At(m).signals[static_cast<std::size_t>(i)];
    }
    std::string Named(std::uint32_t id, bool extended) { return Hex(id) + (extended ? " (extended)" : ""); }

    // A message identifier as written.
    bool RawId(std::uint64_t& raw) {
        return Unsigned(0xFFFFFFFFu, raw, "a message identifier (decimal; bit 31 set for an extended one)");
    }
    // Bit 31 set: extended. An identifier above 0x7FF without it is read as
    // the 29-bit one, as public vehicle databases write them (`definition`:
    // on the BO_ line, which says so once).
    bool CheckId(std::uint64_t raw, int line, bool definition, std::uint32_t& id, bool& extended) {
        extended = (raw & 0x80000000u) != 0;
        id = static_cast<std::uint32_t>(raw & 0x7FFFFFFFu);
        if (extended && id > kMaxExtendedId)
            return Fail(line, "identifier " + std::to_string(raw) + " is no extended identifier (expected bit 31 and 29 bits)");
        if (!extended && id > kMaxStandardId) {
            if (id > kMaxExtendedId)
                return Fail(line, "identifier " + std::to_string(raw) +
                                      " is above 0x1FFFFFFF (expected an 11-bit identifier, a 29-bit one, or bit 31 set "
                                      "for an extended one)");
            extended = true;
            if (definition)
                Warn(line, "identifier " + std::to_string(raw) + " is above 0x7FF without bit 31: read as the 29-bit identifier " +
                               Hex(id));
        }
        return true;
    }
    // An identifier naming a message in a statement: false when it is none
    // (error set); `skip` when it names the independent-signals
    // pseudo-message.
    bool MessageRef(std::uint32_t& id, bool& extended, bool& skip) {
        std::uint64_t raw = 0;
        const int line = LineHere();
        if (!RawId(raw)) return false;
        skip = raw == kIndependentSignalsId;
        return skip || CheckId(raw, line, false, id, extended);
    }

    bool Statement() {
        const DbcToken& k = *Here();
        if (k.kind != DbcToken::Word || !IsKeyword(k))
            return Fatal(LineHere(), "expected a section keyword (BO_, SG_, CM_, BA_, VAL_, ...), not " + Quoted());
        const std::string_view keyword = k.text;  // a word: valid past Advance
        const int line = k.line;
        if (keyword != "SG_") {
            currentIndex_ = -1;
            skippingMessage_ = false;
        }
        statement_ = keyword;
        inMessage_ = keyword == "BO_" || keyword == "SG_";
        pendingName_.clear();
        lex_.Advance();
        if (keyword == "BO_") return Message(line);
        if (keyword == "SG_") return SignalLine(line);
        if (keyword == "CM_") return Comment(line);
        if (keyword == "SIG_VALTYPE_") return ValueTypeLine(line);
        if (keyword == "SG_MUL_VAL_") return MuxValuesLine(line);
        if (keyword == "BA_" && LongNameLine(line)) return why_.empty();
        if (keyword == "VAL_") return ValueTable(line);
        if (keyword == "BA_") return Attribute();
        if (keyword == "NS_") {
            // NS_ : and then the names of the sections, one a line.
            if (HereIsPunct(':')) lex_.Advance();
            while (HereIs(DbcToken::Word) && Here()->firstOnLine && (lex_.Peek(1) == nullptr || lex_.Peek(1)->firstOnLine))
                lex_.Advance();
            return true;
        }
        if (keyword == "BU_") {
            // BU_: and the nodes, on its line or one a line after it.
            if (HereIsPunct(':')) lex_.Advance();
            for (const DbcToken* t; (t = Here()) != nullptr && !(t->firstOnLine && IsKeyword(*t)) &&
                                    (t->kind == DbcToken::Word || (t->kind == DbcToken::Punct && t->text[0] == ','));)
                lex_.Advance();
            return true;
        }
        if (keyword == "VERSION" || keyword == "BS_") {
            SkipRestOfLine(line);
            return true;
        }
        // Any other section (VAL_TABLE_, BA_DEF_, EV_, ...).
        return SkipSection();
    }

    bool Message(int line) {
        std::uint64_t raw = 0;
        const int idLine = LineHere();
        if (!RawId(raw)) return false;
        if (raw == kIndependentSignalsId) {
            // Neither it nor its signals are checked: no frame carries them.
            skippingMessage_ = true;
            SkipToSection();
            return true;
        }
        std::string_view nameText;
        if (!Word(nameText, "the message's name")) return false;
        const std::string name(nameText);
        pendingName_ = name;
        std::uint32_t id = 0;
        bool extended = false;
        if (!CheckName(nameText, "message", line) || !CheckId(raw, idLine, true, id, extended)) return false;
        if (const int other = FindMessage(id, extended); other != DbcIndex::kNone)
            return Fatal(line, "message " + name + " has identifier " + Named(id, extended) + ", which message " +
                                   At(other).name + " on line " + std::to_string(At(other).line) + " has already");
        if (const int other = index_.Message(nameText); other != DbcIndex::kNone)
            return Fatal(line, "message name " + name + " is taken already (line " + std::to_string(At(other).line) + ")");
        // Kept from here on, so that the lines naming it find it even when
        // a fault below leaves it out.
        DbcMessage m;
        m.id = id;
        m.extended = extended;
        m.name = name;
        m.line = line;
        dbc_.messages.push_back(std::move(m));
        leftOutOf_.push_back(kKept);
        currentIndex_ = static_cast<int>(dbc_.messages.size()) - 1;
        index_.AddMessage(currentIndex_, id, extended, nameText);
        if (!Punct(':', "after the message's name")) return false;
        std::uint64_t length = 0;
        const int lengthLine = LineHere();
        if (!Unsigned(1000, length, "the message's length in bytes")) return false;
        if (!FdLengthValid(static_cast<std::uint32_t>(length)) || length > kFdMaxData)
            return Fail(lengthLine, "message " + name + " is " + std::to_string(length) +
                                        " bytes long (expected 0 to 8, or a CAN FD length: 12, 16, 20, 24, 32, 48, 64)");
        At(currentIndex_).length = static_cast<unsigned>(length);
        if (OnLine(line) && HereIs(DbcToken::Word)) {
            At(currentIndex_).transmitter.assign(Here()->text);
            lex_.Advance();
        }
        if (OnLine(line)) return Expected("the end of the BO_ line");
        return true;
    }

    bool SignalLine(int line) {
        if (skippingMessage_) {
            SkipToSection();
            return true;
        }
        if (currentIndex_ < 0) return Fatal(line, "SG_ outside a message (expected a BO_ line above it)");
        DbcSignal s;
        s.line = line;
        std::string_view nameText;
        if (!Word(nameText, "the signal's name")) return false;
        s.name.assign(nameText);
        if (!CheckName(nameText, "signal", line)) return false;
        if (HereIs(DbcToken::Word)) {
            // M: a multiplexor; mN: multiplexed (N: the value selecting it);
            // mNM: a multiplexor that is multiplexed itself.
            const std::string mux(Here()->text);
            lex_.Advance();
            if (mux == "M") {
                s.multiplexor = true;
            } else if (mux.size() >= 2 && mux[0] == 'm') {
                std::uint64_t value = 0;
                s.multiplexor = mux.back() == 'M';
                const std::string digits = mux.substr(1, mux.size() - 1 - (s.multiplexor ? 1 : 0));
                if (!ParseUnsigned(digits, kMaxMuxValue, value))
                    return Fail(line, "expected 'M', 'mN' or ':' after signal " + s.name + ", not '" + mux + "'");
                s.muxValue = static_cast<std::int64_t>(value);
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
        DbcMessage* msg = &At(currentIndex_);
        s.startBit = static_cast<unsigned>(start);
        if (!MakeBitField(s.startBit, static_cast<unsigned>(length), bigEndian, s.field))
            return Fail(line, "signal " + s.name + " (start bit " + std::to_string(start) + ", " + std::to_string(length) +
                                  " bits, " + (bigEndian ? "big" : "little") + " endian) runs past 64 bytes");
        if (s.field.BytesNeeded() > msg->length)
            return Fail(line, "signal " + s.name + " (start bit " + std::to_string(start) + ", " + std::to_string(length) +
                                  " bits, " + (bigEndian ? "big" : "little") + " endian) needs " +
                                  std::to_string(s.field.BytesNeeded()) + " bytes; message " + msg->name + " has " +
                                  std::to_string(msg->length));
        if (const DbcSignal* other = FindSignal(currentIndex_, nameText))
            return Fail(line, "message " + msg->name + " has a signal " + s.name + " already (line " +
                                  std::to_string(other->line) + ")");
        index_.AddSignal(currentIndex_, static_cast<int>(msg->signals.size()), nameText);
        msg->signals.push_back(std::move(s));
        return true;
    }

    // The message an identifier names in a statement, or DbcIndex::kNone
    // with `missing` saying so (nothing said of a left-out message: its
    // own warning says enough).
    int StatementMessage(std::uint32_t id, bool extended, const std::string& what, std::string& missing) {
        const int m = FindMessage(id, extended);
        if (m == DbcIndex::kNone) missing = what + " names message " + Named(id, extended) + ", which no BO_ defines";
        return m != DbcIndex::kNone && Kept(m) ? m : DbcIndex::kNone;
    }

    // CM_ [BU_ node | BO_ id | SG_ id signal | EV_ name] "text" ;
    bool Comment(int line) {
        std::string* target = nullptr;
        std::string missing;  // what the statement names and no BO_ defines
        if (HereIs(DbcToken::Word)) {
            const std::string what(Here()->text);
            lex_.Advance();
            if (what == "BU_" || what == "EV_") {
                std::string_view name;
                if (!Word(name, "a name after CM_ " + what)) return false;
            } else if (what == "BO_" || what == "SG_") {
                std::uint32_t id = 0;
                bool extended = false, skip = false;
                if (!MessageRef(id, extended, skip)) return false;
                const int m = skip ? DbcIndex::kNone : StatementMessage(id, extended, "CM_ " + what, missing);
                if (what == "BO_") {
                    if (m != DbcIndex::kNone) target = &At(m).comment;
                } else {
                    std::string_view name;
                    if (!Word(name, "a signal's name after CM_ SG_ and the identifier")) return false;
                    if (m != DbcIndex::kNone) {
                        if (DbcSignal* s = FindSignal(m, name)) target = &s->comment;
                        if (target == nullptr)
                            missing = "CM_ SG_ names signal " + std::string(name) + ", which message " + At(m).name + " lacks";
                    }
                }
            } else {
                return Fail(line, "expected BU_, BO_, SG_, EV_ or a string after CM_, not '" + what + "'");
            }
        }
        std::string text;
        if (!String(text, "the comment in double quotes")) return false;
        if (HereIsPunct(';'))
            lex_.Advance();
        else if (Here() == nullptr || (Here()->firstOnLine && IsKeyword(*Here())))
            Warn(line, "CM_ without its ';' (closed at the next section)");
        else
            return Expected("';' after the comment");
        if (!missing.empty())
            Warn(line, missing + "; CM_ left out");
        else if (target)
            *target = std::move(text);
        return true;
    }

    // SIG_VALTYPE_ id signal : 1|2 ;  (1: float32, 2: float64)
    bool ValueTypeLine(int line) {
        std::uint32_t id = 0;
        bool extended = false, skip = false;
        if (!MessageRef(id, extended, skip)) return false;
        std::string_view nameText;
        if (!Word(nameText, "a signal's name after SIG_VALTYPE_ and the identifier")) return false;
        const std::string name(nameText);
        if (HereIsPunct(':')) lex_.Advance();
        std::uint64_t kind = 0;
        if (!Unsigned(3, kind, "the value type (0: integer, 1: float32, 2: float64)")) return false;
        if (kind == 3) return Fail(line, "expected the value type 0 (integer), 1 (float32) or 2 (float64), not 3");
        if (!Punct(';', "after the value type")) return false;
        if (skip) return true;
        std::string missing;
        const int m = StatementMessage(id, extended, "SIG_VALTYPE_", missing);
        DbcSignal* s = m == DbcIndex::kNone ? nullptr : FindSignal(m, nameText);
        if (m != DbcIndex::kNone && s == nullptr)
            missing = "SIG_VALTYPE_ names signal " + name + ", which message " + At(m).name + " lacks";
        if (!missing.empty()) {
            Warn(line, missing + "; SIG_VALTYPE_ left out");
            return true;
        }
        if (s == nullptr || kind == 0) return true;
        // Read as an integer, a float signal would give wrong values: its
        // message goes.
        const unsigned want = kind == 1 ? 32 : 64;
        if (s->field.length != want) {
            LeaveOut(m, Warn(line, "signal " + name + " is " + std::to_string(s->field.length) + " bits long; a " +
                                       (kind == 1 ? "float32" : "float64") + " must be " + std::to_string(want) +
                                       "; message " + At(m).name + " left out"));
            return true;
        }
        if (s->multiplexor) {
            LeaveOut(m, Warn(line, "multiplexor " + name + " cannot be a float; message " + At(m).name + " left out"));
            return true;
        }
        s->type = kind == 1 ? ValueType::Float32 : ValueType::Float64;
        return true;
    }

    // SG_MUL_VAL_ id signal multiplexor low-high[, low-high ...] ;
    // The values of `multiplexor` that select `signal`. A statement that
    // cannot be read, or names a message no BO_ defines, is left out; one
    // that gets its message's multiplexing wrong leaves out that message
    // (without the statement its signal would be read at the wrong times).
    bool MuxValuesLine(int line) {
        std::uint32_t id = 0;
        bool extended = false, skip = false;
        if (!MessageRef(id, extended, skip)) return false;
        std::string_view signalName, muxName;
        if (!Word(signalName, "a signal's name after SG_MUL_VAL_ and the identifier") ||
            !Word(muxName, "the multiplexor's name after the signal's"))
            return false;
        std::vector<MuxRange> ranges;
        std::string reversed;  // the first range written high-low
        for (;;) {
            // "3-5" is one word; "3 -5" and "3 - 5" are read alike.
            std::string text;
            const int rangeLine = LineHere();
            // A statement's ';' left out: the next section's keyword ends it.
            while (HereIs(DbcToken::Word) && !(Here()->firstOnLine && IsKeyword(*Here())) && text.size() < 64) {
                text += Here()->text;
                lex_.Advance();
            }
            const std::size_t dash = text.find('-', 1);
            std::uint64_t low = 0, high = 0;
            if (dash == std::string::npos ||
                !ParseUnsigned(std::string_view(text).substr(0, dash), kMaxMuxValue, low) ||
                !ParseUnsigned(std::string_view(text).substr(dash + 1), kMaxMuxValue, high)) {
                if (text.empty()) return Expected("a range of multiplexor values (like 3-5)");
                return Fail(rangeLine, "expected a range of multiplexor values (like 3-5), not '" + text.substr(0, 40) + "'");
            }
            if (low > high && reversed.empty()) reversed = text;
            ranges.push_back({static_cast<std::int64_t>(low), static_cast<std::int64_t>(high)});
            if (HereIsPunct(';')) {
                lex_.Advance();
                break;
            }
            if (!HereIsPunct(',')) return Expected("',' or ';' after a range of multiplexor values");
            lex_.Advance();
        }
        if (skip) return true;
        const int m = FindMessage(id, extended);
        if (m == DbcIndex::kNone) return MuxValuesMessageMissing(line, id, extended);
        if (!Kept(m)) return true;
        if (!reversed.empty()) return MuxRangeReversed(m, line, reversed, signalName);
        DbcSignal* s = FindSignal(m, signalName);
        if (s == nullptr) return MuxValuesSignalMissing(m, line, "signal", signalName);
        DbcSignal* mux = FindSignal(m, muxName);
        if (mux == nullptr) return MuxValuesSignalMissing(m, line, "multiplexor", muxName);
        if (!mux->multiplexor || mux == s) return MuxValuesByNoMultiplexor(m, line, *s, *mux);
        // A multiplexor written "M" may be multiplexed all the same: some
        // tools write an "mNM" so, its values given here.
        if (s->muxValue < 0 && !s->multiplexor) return MuxValuesOfPlainSignal(m, line, *s);
        if (s->muxValuesLine != 0) return MuxValuesTwice(m, line, *s);
        s->multiplexedBy = static_cast<int>(mux - At(m).signals.data());
        s->muxRanges = std::move(ranges);
        s->muxValuesLine = line;
        return true;
    }

    // The faults of multiplexing, each on its own so that each can be
    // dealt with on its own. In message `m` they leave it out.
    bool LeaveOutForMultiplexing(int m, int line, const std::string& what) {
        LeaveOut(m, Warn(line, what + "; message " + At(m).name + " left out"));
        return true;
    }
    bool MuxRangeReversed(int m, int line, const std::string& range, std::string_view signal) {
        return LeaveOutForMultiplexing(m, line, "SG_MUL_VAL_ range " + range + " of signal " + std::string(signal) +
                                                    " is reversed (expected low-high)");
    }
    bool MuxValuesMessageMissing(int line, std::uint32_t id, bool extended) {
        return Fail(line, "SG_MUL_VAL_ names message " + Named(id, extended) + ", which no BO_ defines");
    }
    bool MuxValuesSignalMissing(int m, int line, const char* what, std::string_view name) {
        return LeaveOutForMultiplexing(m, line, "SG_MUL_VAL_ names " + std::string(what) + " " + std::string(name) +
                                                    ", which message " + At(m).name + " lacks");
    }
    bool MuxValuesByNoMultiplexor(int m, int line, const DbcSignal& s, const DbcSignal& mux) {
        return LeaveOutForMultiplexing(m, line,
                                       "SG_MUL_VAL_ names " + mux.name + " as the multiplexor of " + s.name + ", but " +
                                           mux.name + " is no multiplexor (M or mNM)" +
                                           (&s == &mux ? " other than the signal itself" : ""));
    }
    bool MuxValuesOfPlainSignal(int m, int line, const DbcSignal& s) {
        return LeaveOutForMultiplexing(m, line, "SG_MUL_VAL_ gives values to signal " + s.name +
                                                    ", which its SG_ line marks neither multiplexed nor a multiplexor (mN, M or mNM)");
    }
    bool MuxValuesTwice(int m, int line, const DbcSignal& s) {
        return LeaveOutForMultiplexing(m, line, "SG_MUL_VAL_ gives the values of signal " + s.name +
                                                    " a second time (line " + std::to_string(s.muxValuesLine) + ")");
    }
    bool MultiplexedWithoutMultiplexor(int m, const DbcSignal& s) {
        return LeaveOutForMultiplexing(m, s.line, "signal " + s.name + " is multiplexed (m" + std::to_string(s.muxValue) +
                                                      (s.multiplexor ? "M" : "") + ") but message " + At(m).name +
                                                      " has no multiplexor (M)");
    }
    bool MultiplexorNotSaid(int m, const DbcSignal& s, const std::string& multiplexors) {
        return LeaveOutForMultiplexing(m, s.line, "signal " + s.name + " is multiplexed (m" + std::to_string(s.muxValue) +
                                                      (s.multiplexor ? "M" : "") + "), but message " + At(m).name +
                                                      " has several multiplexors (" + multiplexors +
                                                      ") and no SG_MUL_VAL_ says which selects it");
    }
    bool MultiplexorCycle(int m, const DbcSignal& s) {
        const DbcMessage& message = At(m);
        std::string path = s.name;
        for (const DbcSignal* p = &message.signals[static_cast<std::size_t>(s.multiplexedBy)];;
             p = &message.signals[static_cast<std::size_t>(p->multiplexedBy)]) {
            path += ", " + p->name;
            if (p == &s || path.size() > 200) break;
        }
        return LeaveOutForMultiplexing(m, s.line, "multiplexor " + s.name + " is selected through itself (" + path + ")");
    }

    // BA_ "SystemMessageLongSymbol" BO_ id "name" ;
    // BA_ "SystemSignalLongSymbol" SG_ id signal "name" ;
    // false (nothing read) for any other attribute; else true, with why_
    // set where the statement is at fault.
    bool LongNameLine(int line) {
        if (!HereIs(DbcToken::String)) return false;
        const bool ofMessage = Here()->text == "SystemMessageLongSymbol";
        if (!ofMessage && Here()->text != "SystemSignalLongSymbol") return false;
        const std::string attribute(Here()->text);
        lex_.Advance();
        const char* object = ofMessage ? "BO_" : "SG_";
        if (!HereIs(DbcToken::Word) || Here()->text != object) {
            Expected(object);
            return true;
        }
        lex_.Advance();
        std::uint32_t id = 0;
        bool extended = false, skip = false;
        if (!MessageRef(id, extended, skip)) return true;
        std::string_view signal;
        if (!ofMessage && !Word(signal, "a signal's name after the identifier")) return true;
        std::string longName;
        if (!String(longName, "the long name in double quotes") || !Punct(';', "after the long name")) return true;
        if (skip) return true;
        const int m = FindMessage(id, extended);
        if (m == DbcIndex::kNone) {
            Warn(line, "BA_ " + attribute + " names message " + Named(id, extended) + ", which no BO_ defines; BA_ left out");
        } else if (ofMessage) {
            At(m).longName = std::move(longName);  // a left-out message's too: its entry says it
        } else if (Kept(m)) {
            if (DbcSignal* s = FindSignal(m, signal))
                s->longName = std::move(longName);
            else
                Warn(line, "BA_ " + attribute + " names signal " + std::string(signal) + ", which message " + At(m).name +
                               " lacks; BA_ left out");
        }
        return true;
    }

    // Which multiplexor selects each multiplexed signal of message `m`, at
    // which values: with one multiplexor, the signal's N and its
    // SG_MUL_VAL_ values; with several, what its SG_MUL_VAL_ line says. A
    // message whose multiplexing selects a signal in no way or in two is
    // left out.
    bool ResolveMultiplexing(int message) {
        DbcMessage& m = At(message);
        int multiplexors = 0, only = -1;
        std::string names;
        for (std::size_t i = 0; i < m.signals.size(); ++i)
            if (m.signals[i].multiplexor) {
                ++multiplexors;
                only = static_cast<int>(i);
                if (multiplexors <= 4) names += (names.empty() ? "" : ", ") + m.signals[i].name;
            }
        if (multiplexors > 4) names += ", ...";
        for (std::size_t i = 0; i < m.signals.size(); ++i) {
            DbcSignal& s = m.signals[i];
            if (s.muxValue < 0 && s.muxValuesLine == 0) continue;
            if (multiplexors == 0 || (multiplexors == 1 && static_cast<int>(i) == only))
                return MultiplexedWithoutMultiplexor(message, s);
            if (multiplexors == 1) {  // s is no multiplexor: it would be the only one
                s.multiplexedBy = only;
                s.muxRanges.push_back({s.muxValue, s.muxValue});
            } else if (s.muxValuesLine == 0) {
                return MultiplexorNotSaid(message, s, names);
            }
            Normalise(s.muxRanges);
        }
        // Through multiplexed multiplexors, every path must end at one that
        // is not multiplexed; the first multiplexor of a circle says so (a
        // signal that only leads into one is passed over).
        for (const DbcSignal& s : m.signals) {
            if (!s.multiplexor || s.multiplexedBy < 0) continue;
            const DbcSignal* p = &s;
            for (std::size_t steps = 0; p->multiplexedBy >= 0 && steps <= m.signals.size(); ++steps) {
                p = &m.signals[static_cast<std::size_t>(p->multiplexedBy)];
                if (p == &s) return MultiplexorCycle(message, s);
            }
        }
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
        if (!MessageRef(id, extended, skip)) return false;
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
                return Fatal(line, "the value tables hold more than " + std::to_string(kMaxLabels) + " labels");
            labels.emplace_back(value, std::move(label));
            beyond.push_back(above);
        }
        lex_.Advance();
        if (skip) return true;
        const int m = FindMessage(id, extended);
        if (m == DbcIndex::kNone)
            return Fail(line, "VAL_ names message " + Named(id, extended) + ", which no BO_ defines");
        if (!Kept(m)) return true;
        DbcSignal* s = FindSignal(m, nameText);
        if (s == nullptr)
            return Fail(line, "VAL_ names signal " + std::string(nameText) + ", which message " + At(m).name + " lacks");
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
        // Above 0x7FF without bit 31: the 29-bit identifier, as on BO_ lines.
        const std::uint32_t id = static_cast<std::uint32_t>(raw & 0x7FFFFFFFu);
        const bool extended = (raw & 0x80000000u) != 0 || id > kMaxStandardId;
        if (const int m = FindMessage(id, extended); m != DbcIndex::kNone && Kept(m))
            At(m).cycleTimeMs = static_cast<int>(ms);
        return true;
    }

    void Finish() {
        for (std::size_t i = 0; i < dbc_.messages.size(); ++i)
            if (Kept(static_cast<int>(i))) ResolveMultiplexing(static_cast<int>(i));

        // The left-out messages go, their long names to their entries.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < dbc_.messages.size(); ++i) {
            DbcMessage& m = dbc_.messages[i];
            if (leftOutOf_[i] != kKept) {
                dbc_.leftOut[static_cast<std::size_t>(leftOutOf_[i])].longName = std::move(m.longName);
                continue;
            }
            if (kept != i) dbc_.messages[kept] = std::move(m);
            ++kept;
        }
        dbc_.messages.resize(kept);
    }
};

}  // namespace

bool ParseDbc(const std::string& text, const std::string& fileName, Dbc& dbc, std::string& error) {
    dbc = Dbc{};
    dbc.fileName = fileName;
    return Parser(text, fileName, dbc).Run(error);
}

}  // namespace vehicle
