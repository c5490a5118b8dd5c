#pragma once
// A named trace object. Its lines are built while tracing is on but go nowhere in this system; the
// service turns tracing off right after creating its "main" object.
#include "service/kit/CObject.h"
#include "service/kit/KitTypes.h"

class CTraceObject : public CObject {
 public:
  explicit CTraceObject(const char* name);
  ~CTraceObject() override;
  HALD_DECLARE_RUNTIME_CLASS(CTraceObject)

  virtual void DumpFrame(const char* label);
  virtual void Dump(const char* label, const void* pointer);
  virtual void Dump(const char* label, const CObject& value);
  virtual void Dump(const char* label, const char* text);
  virtual void Dump(const char* label, double value);
  virtual void Dump(const char* label, unsigned long value);
  virtual void Dump(const char* label, long value);
  virtual void Dump(const char* label, unsigned int value);
  virtual void Dump(const char* label, int value);
  virtual void Print(const char* text);
  virtual void DumpBits(const char* label, DWORD value);

  const CString& GetName() const { return m_name; }
  static bool IsTraceOn();
  static int GetNestingDepth();

 private:
  CString m_name;
};

// Turns the process-wide trace switch off.
void SetTraceOff();

// A double as trace lines show it: seven decimals, no "0" before the point of a value below 1.
CString FormatTraceDouble(double value);
