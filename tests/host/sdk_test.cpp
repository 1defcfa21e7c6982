// F8PluginCore: method references, counted interfaces, menu items, strings.
#include <gtest/gtest.h>

#include "f8plugincore/plugincore.h"
#include "f8plugincore/utf16.h"

namespace {

// Checks the plug-in core's building blocks without a host: bound methods, reference counts, menu
// lists, text conversion and GUID text. Small local types make hidden effects visible, as Listener
// counts its calls and Counted raises a flag when it is destroyed. Every test builds its own
// objects, but inside the counting and menu tests each expected number follows from the steps
// before it, so those steps cannot be reordered freely.
struct Listener {
    int calls = 0;
    void OnEvent(bool) { ++calls; }
    void OnOther(bool) {}
};

TEST(MethodRef, EqualExactlyForTheSameMethodOfTheSameObject) {
    Listener a, b;
    const auto aEvent = TF8EventHandler::Bind<&Listener::OnEvent>(&a);
    EXPECT_EQ(aEvent, TF8EventHandler::Bind<&Listener::OnEvent>(&a));
    EXPECT_NE(aEvent, TF8EventHandler::Bind<&Listener::OnEvent>(&b));
    // OnOther has the same signature as OnEvent, so only the method differs here, not the handler
    // type.
    EXPECT_NE(aEvent, TF8EventHandler::Bind<&Listener::OnOther>(&a));
    EXPECT_NE(aEvent, TF8EventHandler());
    EXPECT_FALSE(TF8EventHandler());
    // Through an untyped TMethod and back, as dynamic arrays carry them.
    const TMethodArray array{aEvent.method()};
    const TF8EventHandler back(array[0]);
    // Calling the rebuilt handler shows that both object and method survived, since the call must
    // reach a's counter.
    back(true);
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(array[0].instance, &a);
}

// RefCounted is a private base, so its counter is reached through the interface's AddRef and
// Release; Count exposes the number to the test.
class Counted final : private RefCounted, public IF8Object {
public:
    // Only a reference to the flag is kept, so the flag must outlive the object: the destructor
    // writes to it.
    explicit Counted(bool& freed) : freed_(freed) {}
    ~Counted() override { freed_ = true; }
    HRESULT QueryInterface(const TGUID& iid, void** out) noexcept override {
        *out = nullptr;
        if (!(iid == IID_IInterface || iid == IID_IF8Object)) return E_NOINTERFACE;
        // The pointer handed out carries its own reference, which the caller must release.
        AddRef();
        *out = static_cast<IF8Object*>(this);
        return S_OK;
    }
    std::int32_t AddRef() noexcept override { return AddRefImpl(); }
    std::int32_t Release() noexcept override { return ReleaseImpl(); }
    std::int32_t Count() const { return RefCountImpl(); }

private:
    bool& freed_;
};

TEST(Counted, SupportsAddsAReferenceOrLeavesTheTargetEmpty) {
    bool freed = false;
    RefPtr<Counted> held(new Counted(freed));
    {
        RefPtr<IF8Object> asObject;
        EXPECT_TRUE(Supports(held.get(), IID_IF8Object, asObject));
        // One reference belongs to held and one to asObject.
        EXPECT_EQ(held->Count(), 2);
        RefPtr<IF8CarInstance> asCar;
        EXPECT_FALSE(Supports(held.get(), IID_IF8CarInstance, asCar));
        EXPECT_FALSE(asCar);
        // A failed query releases what the target held before.
        RefPtr<IF8Object> reused = asObject;
        // held, asObject and reused make three; the failed car query added none.
        EXPECT_EQ(held->Count(), 3);
        RefPtr<IF8DBObject> none;
        EXPECT_FALSE(Supports(reused.get(), IID_IF8DBObject, none));
        // A null source also counts as a failed query: reused is emptied and the count falls from
        // 3 to 2.
        EXPECT_FALSE(Supports(nullptr, IID_IF8Object, reused));
        EXPECT_FALSE(reused);
        EXPECT_EQ(held->Count(), 2);
    }
    EXPECT_EQ(held->Count(), 1);
    // Moving hands the reference over without adding one, so the count stays 1 and the reset below
    // is the last release, which destroys the object.
    RefPtr<Counted> moved = std::move(held);
    EXPECT_EQ(moved->Count(), 1);
    moved.reset();
    EXPECT_TRUE(freed);
}

TEST(MenuItem, InsertRemoveAndFreeKeepTheListsRight) {
    TMenuItem parent(nullptr), other(nullptr);
    // Declared after the two parents, so these are destroyed before them.
    TMenuItem first(nullptr), second(nullptr);
    parent.Insert(0, &first);
    parent.Insert(99, &second);  // past the end: appended
    EXPECT_EQ(parent.IndexOf(&second), 1);
    // An item has one parent at a time: inserting it here takes it out of parent, whose count
    // drops from 2 to 1.
    other.Insert(0, &second);  // moves
    EXPECT_EQ(parent.Count(), 1u);
    EXPECT_EQ(second.Parent(), &other);
    parent.Remove(&second);  // not listed there: nothing happens
    EXPECT_EQ(other.Count(), 1u);
    // Made with Create because it is ended early with Free; the other items are locals that end
    // with the scope.
    auto* owned = Create<TMenuItem>(nullptr);
    parent.Insert(0, owned);
    // Inserting at 0 pushed first from index 0 to 1; once owned is freed it is back at 0.
    EXPECT_EQ(parent.IndexOf(&first), 1);
    Free(owned);  // freed while listed: it leaves the list
    EXPECT_EQ(parent.Count(), 1u);
    EXPECT_EQ(parent.IndexOf(&first), 0);
}

TEST(MenuItem, ClickRunsTheEventOnlyWhenEnabled) {
    struct Clicks {
        int n = 0;
        void OnClick(TObject*) { ++n; }
    } clicks;
    TMenuItem item(nullptr);
    EXPECT_FALSE(item.Click());  // no event yet
    item.SetOnClick(TNotifyEvent::Bind<&Clicks::OnClick>(&clicks));
    item.SetEnabled(false);
    EXPECT_FALSE(item.Click());
    item.SetEnabled(true);
    EXPECT_TRUE(item.Click());
    // Three clicks but one call: neither the click without an event nor the disabled one reached
    // the handler.
    EXPECT_EQ(clicks.n, 1);
}

struct Utf8Case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
};

// Test names show the row name, not the bytes of the row.
void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

class Utf16Conversion : public ::testing::TestWithParam<Utf8Case> {};

// Each row is checked in both directions, so it must hold valid text that converts back unchanged;
// invalid input has its own test below.
TEST_P(Utf16Conversion, BothWays) {
    EXPECT_EQ(Utf8ToUtf16(GetParam().utf8), GetParam().utf16);
    EXPECT_EQ(Utf16ToUtf8(GetParam().utf16), GetParam().utf8);
}

// The car sign lies above U+FFFF, so its four UTF-8 bytes become two UTF-16 units, a surrogate
// pair.
INSTANTIATE_TEST_SUITE_P(Texts, Utf16Conversion,
                         ::testing::Values(Utf8Case{"Ascii", "Start control with CAN", u"Start control with CAN"},
                                           Utf8Case{"Chinese", "已成功打开内存映射文件！", u"已成功打开内存映射文件！"},
                                           Utf8Case{"BeyondTheBasicPlane", "car \xF0\x9F\x9A\x97", u"car \U0001F697"},
                                           Utf8Case{"Empty", "", u""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Utf16ConversionInvalid, BecomesReplacementCharacters) {
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // \xFF escape.
    EXPECT_EQ(Utf8ToUtf16("a\xFF" "b"), u"a\uFFFDb");
    // Each offending byte gets its own replacement character, not each broken sequence: two bytes
    // here give two, the three of the surrogate below give three.
    EXPECT_EQ(Utf8ToUtf16("\xE5\xB7"), u"\uFFFD\uFFFD");    // cut short
    EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");    // overlong '/'
    EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // encoded surrogate
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(Guid, WrittenAsTheHostWritesIt) {
    // The comparison is exact, so braces, dashes and upper-case digits are all part of the format.
    EXPECT_EQ(GuidToString(IID_IF8ApplicationServices), "{3C35C95C-84A9-4513-9FBD-C0A176CC7037}");
    EXPECT_EQ(GuidToString(IID_IF8CarInstance), "{C3101AF5-1CC2-462A-9A14-DA089AAB5CDA}");
}

}  // namespace
