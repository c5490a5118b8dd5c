#pragma once
// Field exchange: a recordset's DoFieldExchange names its columns in bound order and hands over
// the member that holds each one. The recordset collects these bindings once when it opens and
// moves values between the members and the database itself.
#include <cstdint>
#include <string>
#include <vector>

namespace odbc {

// Date and time values: seconds since 1970 (local time when written to the database), 64-bit.
using Time = std::int64_t;

enum class FieldType { Long, Text, Bool, Byte, Double, Date };

struct FieldBinding {
  std::string column;  // without brackets
  FieldType type;
  void* member;
};

class FieldExchange {
 public:
  enum FieldKind { outputColumn = 0, param = 1 };

  // Declares the kind of the columns that follow; only output columns exist here.
  void SetFieldType(FieldKind) {}

  void Long(const char* column, std::int32_t& member) { Add(column, FieldType::Long, &member); }
  void Text(const char* column, std::string& member) { Add(column, FieldType::Text, &member); }
  void Bool(const char* column, int& member) { Add(column, FieldType::Bool, &member); }
  void Byte(const char* column, std::uint8_t& member) { Add(column, FieldType::Byte, &member); }
  void Double(const char* column, double& member) { Add(column, FieldType::Double, &member); }
  void Date(const char* column, Time& member) { Add(column, FieldType::Date, &member); }

  const std::vector<FieldBinding>& Fields() const { return fields_; }

 private:
  void Add(const char* column, FieldType type, void* member);
  std::vector<FieldBinding> fields_;
};

}  // namespace odbc
