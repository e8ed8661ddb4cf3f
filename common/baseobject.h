// Root of the common library's class tree, status holders and result codes.
#pragma once

// Plain int results of the library's containers and files.
enum LibError {
    LIB_OK = 0,
    LIB_ERR_MEMORY = 1,       // an allocation failed, or an element copy came back null
    LIB_ERR_ARGUMENT = 2,     // a null or out-of-range argument
    LIB_ERR_NOTFOUND = 3,     // no such key or index
    LIB_ERR_EXISTS = 4,       // the key is already present; a sharing violation for files
    LIB_ERR_NOSLOT = 5,       // no free iterator slot
    LIB_ERR_PARAM = 6,        // a required parameter is missing
    LIB_ERR_SHORTWRITE = 11,  // file copy: fewer bytes were written than read
    LIB_ERR_DESTOPEN = 12,    // file copy: the destination did not open
    LIB_ERR_SOURCEOPEN = 13   // file copy: the source did not open
};

// Every library object carries a pointer to itself, set by the constructor and
// cleared by the destructor, so members can refuse to work on a destroyed or
// foreign object. Slot 0 of the vtable is the destructor, slot 1 IsValid.
class BaseObject {
public:
    BaseObject();
    BaseObject(const BaseObject&);
    BaseObject& operator=(const BaseObject&);
    virtual ~BaseObject();

    // True while the stored self pointer still points at this object.
    virtual bool IsValid() const;

    // Null-safe form: false for a null object, else its self-pointer test.
    // Does not go through the vtable, so it may be asked of any address that
    // once held a BaseObject.
    static bool IsValid(const BaseObject* object);

private:
    const BaseObject* self_;
};

class StatusCode {
public:
    explicit StatusCode(int code = 0) : code_(code) {}
    int Set(int code) {
        code_ = code;
        return code_;
    }
    int Get() const { return code_; }
    bool IsOk() const { return code_ == 0; }

private:
    int code_;
};

// Status member of lists, hash tables and iterators: 0 while usable, else the
// code of the first lasting failure.
class Status {
public:
    Status() : code_(0) {}
    int Set(int code) { return code_.Set(code); }
    int Get() const { return code_.Get(); }
    bool IsOk() const { return code_.IsOk(); }

private:
    StatusCode code_;
};
