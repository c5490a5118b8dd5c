#pragma once
// One spooler printer: its name, an open printer handle, a copy of the printer's data and a change
// handle a watcher may wait on. Every job record holds one and reads, resumes and cancels its job
// through its handle.
#include "service/printer/CObjectChangeLog.h"

using PrinterHandle = platform::spooler::HANDLE;

// What a printer is opened with; the device mode of the original platform has no counterpart here.
struct PrinterDefaults {
  const char* pDatatype = nullptr;
  DWORD DesiredAccess = platform::spooler::PRINTER_ALL_ACCESS;
};

class CPrinter : public CObjectChangeLog {
 public:
  CPrinter();
  explicit CPrinter(CString name, bool openNow = false);
  // A copy opens a handle of its own (see operator=).
  CPrinter(const CPrinter& other);
  CPrinter& operator=(const CPrinter& other);
  ~CPrinter() override;

  BOOL Open(const PrinterDefaults* defaults = nullptr);
  void Close();
  BOOL GetPrinter();
  // Uses a handle opened by someone else; this object neither reopens nor closes it.
  void Attach(PrinterHandle handle);

  DWORD OnWaitableHandleSignaled(ChangeHandle handle) override;
  ChangeHandle CreateWaitableHandle() override;
  void CloseWaitableHandle(ChangeHandle handle) override;

  const CString& GetName() const { return m_sName; }
  PrinterHandle GetHandle() const { return m_hPrinter; }
  bool IsExternalHandle() const { return m_bExternalHandle; }
  // A copy of the printer data as last read.
  platform::spooler::PrinterInfo2 GetPrinterInfo();

 private:
  CString m_sName;
  PrinterHandle m_hPrinter = nullptr;
  bool m_bExternalHandle = false;
  platform::spooler::PrinterInfo2 m_Info;
};
