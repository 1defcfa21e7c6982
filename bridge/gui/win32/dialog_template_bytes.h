// A dialog template of ours (app/dialog_template.h) as the in-memory
// extended dialog template (DLGTEMPLATEEX) that DialogBoxIndirectParamW
// reads: header, caption and font, then every control in template order,
// each DWORD-aligned, texts in UTF-16. Icon controls name their icon by
// resource ordinal; the system classes button, edit and static by atom.
//
// Plain C++ (no <windows.h>), so the layout can be checked anywhere.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct DialogTemplate;

// UTF-8 to UTF-16; a malformed sequence becomes U+FFFD.
std::u16string Utf16FromUtf8(std::string_view text);

// The template's words. The vector's storage is DWORD-aligned, as the
// dialog manager requires of the template's start.
std::vector<std::uint16_t> DialogTemplateBytes(const DialogTemplate& dialog);

// The words of the template with this id; empty when there is none.
std::vector<std::uint16_t> DialogTemplateBytesOf(int templateId);

// Where the minimised window's icon goes (app/dialog_template.h's
// CentredIconOrigin).
struct IconPlace {
    int x, y;
};
IconPlace CentredIconPlace(int clientWidth, int clientHeight, int iconWidth, int iconHeight) noexcept;
