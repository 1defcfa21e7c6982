// The entry points' register convention on 32-bit Windows, both ways: the
// package reads its arguments from EAX, EDX and ECX (called here by hand,
// with decoys on the stack where a stack-convention callee would look),
// and our host passes them there.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "plugin_package.h"

namespace {

// Calls fn(a, b, c) with a, b, c in EAX, EDX, ECX and three other strings
// pushed as if they were stack arguments.
void CallInRegisters(void* fn, std::u16string* a, std::u16string* b, std::u16string* c,
                     std::u16string* const (&decoys)[3]) {
    asm volatile(
        "pushl 8(%%esi)\n\t"
        "pushl 4(%%esi)\n\t"
        "pushl (%%esi)\n\t"
        "call *%%edi\n\t"
        "addl $12, %%esp\n\t"
        : "+a"(a), "+d"(b), "+c"(c)
        : "S"(decoys), "D"(fn)
        : "memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "st", "st(1)", "st(2)",
          "st(3)", "st(4)", "st(5)", "st(6)", "st(7)");
}

extern "C" void* seenRegisters[3];
void* seenRegisters[3];
// Stores EAX, EDX, ECX as it finds them on entry.
asm(".text\n"
    "_RecordRegisters:\n\t"
    "movl %eax, _seenRegisters\n\t"
    "movl %edx, _seenRegisters+4\n\t"
    "movl %ecx, _seenRegisters+8\n\t"
    "ret\n");
extern "C" void RecordRegisters();

TEST(EntryConvention, ThePackageReadsItsArgumentsFromEaxEdxEcx) {
    HMODULE package = LoadLibraryW(L"" SARNOBEL_PATH_W);
    ASSERT_NE(package, nullptr) << GetLastError();
    void* registerUserPlugin = reinterpret_cast<void*>(
        GetProcAddress(package, "@Marvothmain@RegisterUserPlugin$qqrr20System@UnicodeStringt1t1"));
    ASSERT_NE(registerUserPlugin, nullptr);
    std::u16string name = u"x", version = u"y", author = u"z";
    std::u16string d1 = u"decoy 1", d2 = u"decoy 2", d3 = u"decoy 3";
    std::u16string* const decoys[3] = {&d1, &d2, &d3};
    CallInRegisters(registerUserPlugin, &name, &version, &author, decoys);
    EXPECT_EQ(name, u"Marvoth");
    EXPECT_EQ(version, u"10.2.0");
    EXPECT_EQ(author, u"Lena Brandt");
    EXPECT_EQ(d1, u"decoy 1");
    EXPECT_EQ(d2, u"decoy 2");
    EXPECT_EQ(d3, u"decoy 3");
    FreeLibrary(package);
}

TEST(EntryConvention, TheHostPassesTheArgumentsInEaxEdxEcx) {
    const auto call = reinterpret_cast<PluginEntryPoints::Register>(reinterpret_cast<void*>(&RecordRegisters));
    std::u16string a, b, c;
    call(a, b, c);
    EXPECT_EQ(seenRegisters[0], &a);
    EXPECT_EQ(seenRegisters[1], &b);
    EXPECT_EQ(seenRegisters[2], &c);
}

}  // namespace
