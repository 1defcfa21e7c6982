// dialog-centres WIDTH HEIGHT [CONTROL...]
// Prints "CONTROL X Y TAB" for each named control of Velmar's main dialog
// (all of them without names): its centre in a client area of WIDTH x HEIGHT
// pixels, and its place in the dialog's focus order (the tab stops in
// template order, the first one 0, where the focus is when the dialog
// opens), for pressing it with the keyboard. CONTROL is one of the names
// below. Exit 2 on a bad argument.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/resource.h"
#include "dialog_centres.h"

namespace {

struct Named {
    const char* name;
    int id;
};
constexpr Named kControls[] = {
    {"connect-can", IDC_CONNECT_CAN},       {"close", IDC_CLOSE},
    {"send-test-frames", IDC_SEND_TEST_FRAMES}, {"start-record", IDC_START_RECORD},
    {"stop-record", IDC_STOP_RECORD},
};

int Usage() {
    std::fprintf(stderr, "usage: dialog-centres WIDTH HEIGHT [CONTROL...]\ncontrols:");
    for (const Named& c : kControls) std::fprintf(stderr, " %s", c.name);
    std::fprintf(stderr, "\n");
    return 2;
}

bool Size(const char* text, int& out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v <= 0 || v > 100000) return false;
    out = static_cast<int>(v);
    return true;
}

int TabIndex(int id) {
    int index = 0;
    for (const ControlTemplate& c : MainDialogTemplate().controls) {
        if (c.id == id) return index;
        if (c.style & win::kWsTabStop) ++index;
    }
    return -1;
}

void Print(const Named& c, int width, int height) {
    const PixelPoint p = ControlCentre(c.id, width, height);
    std::printf("%s %d %d %d\n", c.name, p.x, p.y, TabIndex(c.id));
}

}  // namespace

int main(int argc, char** argv) {
    int width = 0, height = 0;
    if (argc < 3 || !Size(argv[1], width) || !Size(argv[2], height)) return Usage();
    if (argc == 3) {
        for (const Named& c : kControls) Print(c, width, height);
        return 0;
    }
    std::vector<const Named*> asked;
    for (int i = 3; i < argc; ++i) {
        const Named* found = nullptr;
        for (const Named& c : kControls)
            if (std::strcmp(c.name, argv[i]) == 0) found = &c;
        if (found == nullptr) {
            std::fprintf(stderr, "dialog-centres: no control named '%s'\n", argv[i]);
            return Usage();
        }
        asked.push_back(found);
    }
    for (const Named* c : asked) Print(*c, width, height);
    return 0;
}
