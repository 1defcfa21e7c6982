/*
 * Links menu items into a tree by raw pointers in both directions: a parent lists its children and
 * a child points back to its parent. Insert and Remove keep the two sides in step, and the
 * destructor goes through Remove to leave its parent. No item frees another. Changes are reported
 * through SdkTrace under the item's label at that moment, so the place of a Report call within a
 * method decides what the line shows.
 */
#include "f8plugincore/menu_item.h"

#include <algorithm>
#include <atomic>

#include "f8plugincore/sdk_trace.h"
#include "f8plugincore/utf16.h"

namespace {

std::atomic<unsigned> nextSerial{1};

std::string Quoted(const std::u16string& text) { return "\"" + Utf16ToUtf8(text) + "\""; }

void Report(const TMenuItem& item, const std::string& what) {
    SdkTrace("menu:" + item.Label() + "." + what);
}

}  // namespace

void TComponent::SetName(const std::u16string& name) { name_ = name; }

TMenuItem::TMenuItem(TComponent* owner) : TComponent(owner), serial_(nextSerial.fetch_add(1)) {
    SdkTrace("menu.Create " + Label() + (owner == nullptr ? " owner=nil" : " owner=set"));
}

// Freeing an item that still has a parent gives two trace lines, its own Free and then the
// parent's Remove.
TMenuItem::~TMenuItem() {
    Report(*this, "Free");
    if (parent_ != nullptr) parent_->Remove(this);
    // Children are listed, not owned: they only lose their parent.
    for (TMenuItem* child : items_) child->parent_ = nullptr;
}

std::string TMenuItem::Label() const { return Name().empty() ? "#" + std::to_string(serial_) : Utf16ToUtf8(Name()); }

void TMenuItem::SetName(const std::u16string& name) {
    // Reported before the change, so the line carries the old name, or # and the serial number if
    // there was none.
    Report(*this, "SetName " + Quoted(name));
    TComponent::SetName(name);
}

void TMenuItem::SetCaption(const std::u16string& caption) {
    caption_ = caption;
    Report(*this, "SetCaption " + Quoted(caption));
}

void TMenuItem::SetEnabled(bool enabled) {
    enabled_ = enabled;
    Report(*this, enabled ? "SetEnabled true" : "SetEnabled false");
}

void TMenuItem::SetOnClick(TNotifyEvent handler) {
    onClick_ = handler;
    Report(*this, handler ? "SetOnClick set" : "SetOnClick nil");
}

void TMenuItem::Insert(std::size_t index, TMenuItem* item) {
    if (item == nullptr || item == this) return;
    // Detach first: when the item is already in this menu, the list shrinks before the index is
    // clamped. With A B C, Insert(3, A) leaves B C, clamps 3 to 2 and gives B C A.
    if (item->parent_ != nullptr) item->parent_->Remove(item);
    index = std::min(index, items_.size());
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), item);
    item->parent_ = this;
    Report(*this, "Insert " + std::to_string(index) + " " + item->Label());
}

void TMenuItem::Remove(TMenuItem* item) {
    const auto it = std::find(items_.begin(), items_.end(), item);
    // An item that is not listed, or null, is still traced, then ignored.
    Report(*this, "Remove " + (item == nullptr ? std::string("nil") : item->Label()) +
                      (it == items_.end() ? " (not listed)" : ""));
    if (it == items_.end()) return;
    items_.erase(it);
    item->parent_ = nullptr;
}

long TMenuItem::IndexOf(const TMenuItem* item) const {
    const auto it = std::find(items_.begin(), items_.end(), item);
    return it == items_.end() ? -1 : static_cast<long>(it - items_.begin());
}

bool TMenuItem::Click() {
    if (!enabled_ || !onClick_) return false;
    onClick_(this);
    return true;
}
