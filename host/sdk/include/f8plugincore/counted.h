// Counted, identifier-queried interfaces.
//
// Every interface of the host starts its method table with the three
// operations of IInterface, in this order: QueryInterface, AddRef, Release.
// An object lives while it holds references; Release of the last one frees it.
// QueryInterface hands out a new reference (already added) or nothing.
//
// RefPtr<T> holds one counted reference: it adds one when it stores a
// pointer and releases it when it is replaced, cleared or destroyed, the way
// the host's own language treats interface-typed variables.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "f8plugincore/guid.h"

using HRESULT = std::int32_t;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);

inline constexpr TGUID IID_IInterface{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

class IInterface {
public:
    virtual HRESULT QueryInterface(const TGUID& iid, void** object) noexcept = 0;
    virtual std::int32_t AddRef() noexcept = 0;
    virtual std::int32_t Release() noexcept = 0;

protected:
    ~IInterface() = default;  // objects go away through Release only
};

template <class T>
class RefPtr {
public:
    RefPtr() noexcept = default;
    RefPtr(std::nullptr_t) noexcept {}
    // Stores p and adds a reference to it.
    explicit RefPtr(T* p) noexcept : p_(p) {
        if (p_) p_->AddRef();
    }
    // Takes over a reference that the caller already holds (as handed out by
    // QueryInterface), without adding one.
    static RefPtr Adopt(T* p) noexcept {
        RefPtr r;
        r.p_ = p;
        return r;
    }
    RefPtr(const RefPtr& o) noexcept : RefPtr(o.p_) {}
    RefPtr(RefPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    RefPtr& operator=(RefPtr o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~RefPtr() { reset(); }

    void reset() noexcept {
        if (T* old = std::exchange(p_, nullptr)) old->Release();
    }
    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    friend bool operator==(const RefPtr& a, const RefPtr& b) noexcept { return a.p_ == b.p_; }

private:
    T* p_ = nullptr;
};

// Asks obj for the interface iid; on success out holds it, otherwise out is
// empty. Either way out's previous reference is released first.
template <class T>
bool Supports(IInterface* obj, const TGUID& iid, RefPtr<T>& out) noexcept {
    out.reset();
    if (obj == nullptr) return false;
    void* p = nullptr;
    if (obj->QueryInterface(iid, &p) != S_OK || p == nullptr) return false;
    out = RefPtr<T>::Adopt(static_cast<T*>(p));
    return true;
}

// Reference counting for implementations: derive from this first (so that
// it sits at the start of the object) and then from the interfaces; implement QueryInterface, and forward AddRef and Release here.
class RefCounted {
protected:
    virtual ~RefCounted() = default;
    std::int32_t AddRefImpl() noexcept { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
    std::int32_t ReleaseImpl() noexcept {
        const std::int32_t left = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }
    std::int32_t RefCountImpl() const noexcept { return count_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::int32_t> count_{0};
};
