// Method references, as the host passes handlers: a pair (code, instance).
//
// Two references are equal when both parts are: the same method of the same
// object. That is how a host finds the handler to unregister, so a plug-in
// must hand over an equal pair each time (Bind gives the same code address
// for the same method every time).
//
// TMethodRef<R(A...)> is the typed form. Its code is a small trampoline that
// casts the instance back to its class and calls the bound member function;
// an empty reference has code and instance null.
#pragma once

#include <vector>

struct TMethod {
    void* code = nullptr;
    void* instance = nullptr;
    friend bool operator==(const TMethod&, const TMethod&) = default;
};

// The host's dynamic arrays of method references.
using TMethodArray = std::vector<TMethod>;

template <class Sig>
class TMethodRef;

template <class R, class... A>
class TMethodRef<R(A...)> {
public:
    using Trampoline = R (*)(void*, A...);

    TMethodRef() noexcept = default;
    // Reads back a reference that travelled as an untyped TMethod.
    explicit TMethodRef(const TMethod& m) noexcept : m_(m) {}

    template <auto Method, class C>
    static TMethodRef Bind(C* object) noexcept {
        Trampoline t = &Call<Method, C>;
        return TMethodRef(TMethod{reinterpret_cast<void*>(t), object});
    }

    explicit operator bool() const noexcept { return m_.code != nullptr; }
    const TMethod& method() const noexcept { return m_; }

    R operator()(A... args) const { return reinterpret_cast<Trampoline>(m_.code)(m_.instance, args...); }

    friend bool operator==(const TMethodRef&, const TMethodRef&) = default;

private:
    template <auto Method, class C>
    static R Call(void* instance, A... args) {
        return (static_cast<C*>(instance)->*Method)(args...);
    }

    TMethod m_;
};
