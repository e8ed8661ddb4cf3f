#include "common/baseobject.h"

BaseObject::BaseObject() : self_(this) {}

BaseObject::BaseObject(const BaseObject&) : self_(this) {}

BaseObject& BaseObject::operator=(const BaseObject&) {
    // The self pointer belongs to the object, not to its value.
    return *this;
}

BaseObject::~BaseObject() {
    // Written through a volatile pointer so the store survives as the object's
    // last act; a later validity test of this address must see it.
    *static_cast<const BaseObject* volatile*>(&self_) = nullptr;
}

bool BaseObject::IsValid() const { return self_ == this; }

bool BaseObject::IsValid(const BaseObject* object) {
    if (object == nullptr) return false;
    return *static_cast<const BaseObject* const volatile*>(&object->self_) == object;
}
