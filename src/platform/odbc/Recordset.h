#pragma once
// The recordset base: a derived class names its table (GetDefaultSQL, "[Table]") and binds its
// members in column order (DoFieldExchange); the base builds the select statement, reads the rows,
// moves through them and writes changes back with bound parameters.
//
// How this stand-in works: opening reads the selected rows into memory (a later change by another
// connection shows after Requery). Each row is identified for Edit/Delete by the database's own
// row identity (SQLite rowid, PostgreSQL ctid), so tables need no key column. After AddNew and
// Update the recordset stands on the new row as the database stored it, generated key included,
// read back on the same connection.
#include <memory>
#include <string>
#include <vector>

#include "platform/odbc/Database.h"
#include "platform/odbc/FieldExchange.h"

namespace odbc {

class Recordset {
 public:
  enum OpenType : unsigned { dynaset = 0, snapshot = 1, dynamic = 2, forwardOnly = 3 };
  static constexpr unsigned useDefaultType = 0xFFFFFFFFu;
  enum OpenOptions : unsigned { none = 0, readOnly = 0x0004, appendOnly = 0x0008, executeDirect = 0x2000 };

  explicit Recordset(Database* db = nullptr);
  virtual ~Recordset();
  Recordset(const Recordset&) = delete;
  Recordset& operator=(const Recordset&) = delete;

  // Opens the recordset; throws DbException when the database refuses the statement (a bound
  // column that the table lacks included). `sql` empty: GetDefaultSQL().
  virtual bool Open(unsigned openType = useDefaultType, const std::string& sql = {}, unsigned options = none);
  virtual void Close();
  bool IsOpen() const { return open_; }

  bool IsBOF() const { return bof_; }
  bool IsEOF() const { return eof_; }
  bool IsDeleted() const;
  long GetRecordCount() const;

  void MoveFirst();
  void MoveNext();
  void MovePrev();
  void MoveLast();

  void AddNew();
  void Edit();
  // Writes the pending AddNew or Edit. False when an Edit changed nothing.
  bool Update();
  void CancelUpdate();
  void Delete();
  bool Requery();

  bool CanUpdate() const { return open_ && updatable_ && !(options_ & readOnly); }
  bool CanAppend() const { return CanUpdate(); }

  // `member` is the address of a bound member; null means every field.
  bool IsFieldNull(const void* member) const;
  void SetFieldNull(const void* member, bool null = true);

  virtual std::string GetDefaultConnect() { return {}; }
  virtual std::string GetDefaultSQL() { return {}; }
  virtual void DoFieldExchange(FieldExchange& fx) = 0;

  Database* GetDatabase() const { return db_; }
  const std::string& GetSQL() const { return sql_; }  // the statement last sent

  std::string m_strFilter;
  std::string m_strSort;
  int m_nFields = 0;
  unsigned m_nDefaultType = dynaset;

  struct Value {
    bool null = true;
    long long i = 0;
    double d = 0;
    std::string s;
  };

 private:
  struct Row {
    std::string identity;
    std::vector<Value> values;
    bool deleted = false;
  };
  enum class EditMode { none, edit, add };

  void Query();
  std::vector<Row> Fetch(SQLHSTMT st, bool withIdentity);
  void LoadCurrent();
  Value ReadMember(size_t i) const;
  void WriteMember(size_t i, const Value& v);
  void SetPseudoNull(size_t i);
  std::string SelectList() const;
  std::string IdentitySelect() const;
  std::string IdentityCondition(const std::string& identity) const;
  void RereadInto(Row& row);
  size_t FieldIndex(const void* member) const;
  void RequireCurrent(const char* what) const;
  bool SeekFrom(long start, int step);

  Database* db_;
  std::unique_ptr<Database> ownDb_;
  bool open_ = false;
  bool updatable_ = false;
  unsigned options_ = none;
  std::string table_;       // without brackets; empty for a custom statement
  std::string customSql_;   // the caller's own select statement
  std::string sql_;
  std::vector<FieldBinding> fields_;
  std::vector<Row> rows_;
  long pos_ = -1;
  bool bof_ = true, eof_ = true;
  std::vector<bool> curNull_;
  EditMode mode_ = EditMode::none;
  // How each date field keeps its instant: as local wall time (a column without a zone, as rows
  // were always written), as UTC (a PostgreSQL column with a zone; the session's zone is UTC), or
  // as local wall time with its offset from UTC in the text (SQLite).
  enum class DateForm { Local, Utc, OffsetText };
  std::vector<DateForm> dateForms_;
  void LearnDateForms(SQLHSTMT st, bool withIdentity);
  DateForm FormOf(size_t i) const { return i < dateForms_.size() ? dateForms_[i] : DateForm::Local; }
  std::vector<Value> before_;    // member values when Edit/AddNew began
  std::vector<int> nullSet_;     // -1 untouched, 0 set not null, 1 set null
};

}  // namespace odbc
