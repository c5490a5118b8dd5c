#pragma once
// The root of the service's class tree: a run-time class name and a virtual destructor; the other
// three operations of the root do nothing here.
#include <ostream>

struct CRuntimeClass {
  const char* m_lpszClassName;
};

class CObject {
 public:
  virtual ~CObject() = default;
  virtual const CRuntimeClass* GetRuntimeClass() const {
    static const CRuntimeClass cls{"CObject"};
    return &cls;
  }
  virtual void Serialize() {}
  virtual void AssertValid() const {}
  virtual void Dump(std::ostream&) const {}
};

// Gives a class its run-time class record, named after the class.
#define HALD_DECLARE_RUNTIME_CLASS(name)                     \
  const CRuntimeClass* GetRuntimeClass() const override {    \
    static const CRuntimeClass cls{#name};                   \
    return &cls;                                             \
  }
