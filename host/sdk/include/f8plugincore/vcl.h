// The few pieces of the host's class library that plug-ins use.
//
// Objects of that library run a hook after construction and one before
// destruction (AfterConstruction, BeforeDestruction); being virtual, they
// reach the most derived class, which a C++ constructor cannot do. Create<T>
// and Free stand for the library's constructor call and Free: build, then
// run AfterConstruction; run BeforeDestruction, then destroy. Free of null
// does nothing.
#pragma once

#include <utility>

#include "f8plugincore/method.h"

class TObject {
public:
    virtual ~TObject() = default;
    virtual void AfterConstruction() {}
    virtual void BeforeDestruction() {}
};

class TPersistent : public TObject {};

template <class T, class... Args>
T* Create(Args&&... args) {
    T* object = new T(std::forward<Args>(args)...);
    object->AfterConstruction();
    return object;
}

inline void Free(TObject* object) {
    if (object == nullptr) return;
    object->BeforeDestruction();
    delete object;
}

// Click events and the like: the sender is passed, most handlers ignore it.
using TNotifyEvent = TMethodRef<void(TObject*)>;
