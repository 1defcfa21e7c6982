/*
 * Turns a dialog description into the flat run of 16-bit words that the Windows dialog manager
 * reads. The template is written strictly front to back through one small word writer: fixed
 * header, caption, font, then the controls. Field order and widths are the format itself, so
 * adding, dropping or resizing one shifts everything after it. Texts pass through the UTF-8
 * decoder, which replaces bad input instead of failing.
 */
#include "gui/win32/dialog_template_bytes.h"

#include "app/dialog_template.h"

namespace {

constexpr std::uint16_t kButtonAtom = 0x0080;
constexpr std::uint16_t kEditAtom = 0x0081;
constexpr std::uint16_t kStaticAtom = 0x0082;
constexpr std::uint16_t kOrdinal = 0xFFFF;
constexpr std::uint8_t kDefaultCharset = 1;

// Collects the template as 16-bit words; wider values and padding are built from these, so a
// position is odd or even in words, not bytes.
class Words {
public:
    void Word(std::uint16_t w) { words_.push_back(w); }
    // Low word first, as a little-endian DWORD lies in memory: 0x00010002 is written as 0x0002,
    // 0x0001.
    void Dword(std::uint32_t d) {
        Word(static_cast<std::uint16_t>(d & 0xFFFF));
        Word(static_cast<std::uint16_t>(d >> 16));
    }
    // Keeps the sign in two's complement: -1 becomes 0xFFFF.
    void Short(int v) { Word(static_cast<std::uint16_t>(static_cast<std::int16_t>(v))); }
    void Text(std::string_view utf8) {
        for (char16_t c : Utf16FromUtf8(utf8)) Word(c);
        Word(0);
    }
    // Counts from the start of the vector, so it holds in memory only if that start is itself
    // DWORD-aligned. Five words get one zero word added; six stay as they are.
    void AlignDword() {
        if (words_.size() % 2 != 0) Word(0);
    }
    // Moves the words out, so this is the last call on a writer.
    std::vector<std::uint16_t> Take() { return std::move(words_); }

private:
    std::vector<std::uint16_t> words_;
};

// An icon is a static control to Windows; what sets it apart is its style and its title. The
// return after the switch covers a value outside the enumeration.
std::uint16_t ClassAtom(ControlKind kind) {
    switch (kind) {
    case ControlKind::PushButton:
    case ControlKind::DefPushButton: return kButtonAtom;
    case ControlKind::Edit: return kEditAtom;
    case ControlKind::Static:
    case ControlKind::Icon: return kStaticAtom;
    }
    return kStaticAtom;
}

}  // namespace

std::u16string Utf16FromUtf8(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        int extra = 0;
        char32_t cp = 0;
        if (b < 0x80) {
            cp = b;
        } else if ((b & 0xE0) == 0xC0) {
            cp = b & 0x1F;
            extra = 1;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0F;
            extra = 2;
        } else if ((b & 0xF8) == 0xF0) {
            cp = b & 0x07;
            extra = 3;
        } else {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        // A bad sequence costs one replacement character and one byte, and decoding resumes at the
        // next byte. A text that ends in E2 82 thus gives two U+FFFD: one for the cut-off lead,
        // one for the stray continuation byte.
        bool ok = true;
        for (int k = 1; ok && k <= extra; ++k) {
            if (i + k >= s.size()) {
                ok = false;
                break;
            }
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        // The least code point that needs 0, 1, 2 or 3 continuation bytes; anything lower is an
        // overlong form. C0 80 decodes to 0, which is below 0x80, and is rejected.
        static constexpr char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        if (!ok || cp < kLeast[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        i += 1 + extra;
        // Beyond 16 bits a surrogate pair is needed: U+1F600 less 0x10000 is 0xF600, which gives
        // 0xD83D and 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::vector<std::uint16_t> DialogTemplateBytes(const DialogTemplate& t) {
    Words w;
    w.Word(1);       // dlgVer
    w.Word(0xFFFF);  // signature: extended template
    w.Dword(0);      // help id
    w.Dword(t.exStyle);
    w.Dword(t.style);
    // The dialog manager reads exactly this many items, so it must match the loop below, which
    // writes one for each control.
    w.Word(static_cast<std::uint16_t>(t.controls.size()));
    w.Short(t.rect.x);
    w.Short(t.rect.y);
    w.Short(t.rect.width);
    w.Short(t.rect.height);
    w.Word(0);  // no menu
    w.Word(0);  // the dialog class
    w.Text(t.caption);
    // DS_SETFONT: point size, weight, italic, character set, face.
    w.Word(static_cast<std::uint16_t>(t.fontPointSize));
    w.Word(0);
    // Two byte-sized fields in one word: italic (0) in the low byte, character set (1) in the high
    // byte, giving 0x0100.
    w.Word(static_cast<std::uint16_t>(0 | (kDefaultCharset << 8)));
    w.Text(t.fontFace);

    for (const ControlTemplate& c : t.controls) {
        // The texts before this have any length, so each item must be aligned afresh.
        w.AlignDword();
        w.Dword(0);  // help id
        w.Dword(0);  // extended style
        w.Dword(c.style);
        w.Short(c.rect.x);
        w.Short(c.rect.y);
        w.Short(c.rect.width);
        w.Short(c.rect.height);
        w.Dword(static_cast<std::uint32_t>(c.id));
        w.Word(kOrdinal);
        w.Word(ClassAtom(c.kind));
        // An icon's title is a resource ordinal, marked by 0xFFFF, in place of a zero-terminated
        // string.
        if (c.kind == ControlKind::Icon) {
            w.Word(kOrdinal);
            w.Word(static_cast<std::uint16_t>(c.iconId));
        } else {
            w.Text(c.text);
        }
        w.Word(0);  // no creation data
    }
    return w.Take();
}

std::vector<std::uint16_t> DialogTemplateBytesOf(int templateId) {
    const DialogTemplate* t = FindDialogTemplate(templateId);
    return t != nullptr ? DialogTemplateBytes(*t) : std::vector<std::uint16_t>();
}

IconPlace CentredIconPlace(int clientWidth, int clientHeight, int iconWidth, int iconHeight) noexcept {
    const IconOrigin o = CentredIconOrigin(clientWidth, clientHeight, iconWidth, iconHeight);
    return {o.x, o.y};
}
