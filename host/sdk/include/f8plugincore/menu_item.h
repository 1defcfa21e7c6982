// A menu entry of the host's user interface.
//
// Items form a tree: Insert puts an item into this item's list at an index,
// Remove takes it out again. A parent only lists its children; whoever
// created an item frees it (Free), and an item that is freed while listed
// leaves its parent's list first. Menus belong to the host's main thread:
// every operation here is called there.
//
// Each operation reports itself to the SDK trace (sdk_trace.h), so a host
// can show what a plug-in did to its menus.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "f8plugincore/vcl.h"

class TComponent : public TPersistent {
public:
    explicit TComponent(TComponent* owner) : owner_(owner) {}
    TComponent* Owner() const { return owner_; }
    const std::u16string& Name() const { return name_; }
    void SetName(const std::u16string& name);

private:
    TComponent* owner_;
    std::u16string name_;
};

class TMenuItem : public TComponent {
public:
    explicit TMenuItem(TComponent* owner);
    ~TMenuItem() override;
    TMenuItem(const TMenuItem&) = delete;
    TMenuItem& operator=(const TMenuItem&) = delete;

    void SetName(const std::u16string& name);  // traced, unlike TComponent's

    const std::u16string& Caption() const { return caption_; }
    void SetCaption(const std::u16string& caption);

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);

    const TNotifyEvent& OnClick() const { return onClick_; }
    void SetOnClick(TNotifyEvent handler);

    // Index clamped to [0, Count()]; an item already listed somewhere moves.
    void Insert(std::size_t index, TMenuItem* item);
    // Does nothing when item is not listed here.
    void Remove(TMenuItem* item);

    std::size_t Count() const { return items_.size(); }
    TMenuItem* Items(std::size_t index) const { return items_[index]; }
    TMenuItem* Parent() const { return parent_; }
    // Position in the parent's list, or -1 when not listed.
    long IndexOf(const TMenuItem* item) const;

    // What a user's click does: the click event runs if the item is enabled.
    // Returns false when nothing ran (disabled, or no event set).
    bool Click();

    // How the trace names the item: its name, or "#<n>" while it has none.
    std::string Label() const;

private:
    unsigned serial_;
    std::u16string caption_;
    bool enabled_ = true;
    TNotifyEvent onClick_;
    TMenuItem* parent_ = nullptr;
    std::vector<TMenuItem*> items_;
};
