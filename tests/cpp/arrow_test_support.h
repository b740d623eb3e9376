// Small Arrow fixtures for the data plane tests: arrays from value lists,
// record batches, an exported C stream, and a readable text for ScalarValues
// so that a failing comparison shows the values in the engine's words.
#pragma once

#include <arrow/api.h>
#include <arrow/c/abi.h>
#include <arrow/c/bridge.h>
#include <gtest/gtest.h>

#include <charconv>
#include <initializer_list>
#include <memory>
#include <optional>
#include <type_traits>
#include <string>
#include <vector>

#include "row_cursor/native_arrow_row_cursor.h"
#include "source_registry/execution_source_registry.h"
#include "source_view/native_source_view.h"
#include "values/scalar_value.h"

namespace varnel::testing {

template <class T>
T unwrap(arrow::Result<T> result) {
  EXPECT_TRUE(result.ok()) << result.status().ToString();
  return std::move(result).ValueOrDie();
}

inline void check(const arrow::Status& status) { ASSERT_TRUE(status.ok()) << status.ToString(); }

// The element type a builder's Append takes.
template <class Builder>
struct builder_value {
  using type = typename Builder::value_type;
};
template <>
struct builder_value<arrow::StringBuilder> {
  using type = std::string;
};
template <>
struct builder_value<arrow::LargeStringBuilder> {
  using type = std::string;
};
template <>
struct builder_value<arrow::BinaryBuilder> {
  using type = std::string;
};
template <>
struct builder_value<arrow::Decimal128Builder> {
  using type = arrow::Decimal128;
};
template <>
struct builder_value<arrow::Decimal256Builder> {
  using type = arrow::Decimal256;
};

// Elements in order; nullopt appends a null.
template <class Builder, class T = typename builder_value<Builder>::type>
std::shared_ptr<arrow::Array> build_array(const std::shared_ptr<arrow::DataType>& type,
                                          std::initializer_list<std::optional<std::type_identity_t<T>>> values) {
  Builder builder(type, arrow::default_memory_pool());
  for (const std::optional<T>& value : values) {
    arrow::Status status = value ? builder.Append(*value) : builder.AppendNull();
    EXPECT_TRUE(status.ok()) << status.ToString();
  }
  return unwrap(builder.Finish());
}

inline std::shared_ptr<arrow::Array> int64_array(std::initializer_list<std::optional<std::int64_t>> v) {
  return build_array<arrow::Int64Builder>(arrow::int64(), v);
}
inline std::shared_ptr<arrow::Array> float64_array(std::initializer_list<std::optional<double>> v) {
  return build_array<arrow::DoubleBuilder>(arrow::float64(), v);
}
inline std::shared_ptr<arrow::Array> utf8_array(std::initializer_list<std::optional<std::string>> v) {
  return build_array<arrow::StringBuilder>(arrow::utf8(), v);
}

// Struct(a: Int64), one struct per value; nullopt is a null struct.
inline std::shared_ptr<arrow::Array> struct_array(std::initializer_list<std::optional<std::int64_t>> v) {
  auto type = arrow::struct_({arrow::field("a", arrow::int64())});
  auto child = std::make_shared<arrow::Int64Builder>();
  arrow::StructBuilder builder(type, arrow::default_memory_pool(), {child});
  for (const std::optional<std::int64_t>& value : v) {
    if (value) {
      EXPECT_TRUE(builder.Append().ok());
      EXPECT_TRUE(child->Append(*value).ok());
    } else {
      EXPECT_TRUE(builder.AppendNull().ok());
    }
  }
  return unwrap(builder.Finish());
}

// List(Int64), one list per entry.
inline std::shared_ptr<arrow::Array> list_array(std::initializer_list<std::vector<std::int64_t>> v) {
  auto values = std::make_shared<arrow::Int64Builder>();
  arrow::ListBuilder builder(arrow::default_memory_pool(), values);
  for (const std::vector<std::int64_t>& list : v) {
    EXPECT_TRUE(builder.Append().ok());
    for (std::int64_t item : list) EXPECT_TRUE(values->Append(item).ok());
  }
  return unwrap(builder.Finish());
}

// A batch named after the given fields, with the arrays' own types.
inline std::shared_ptr<arrow::RecordBatch> make_batch(
    const std::vector<std::string>& names, const std::vector<std::shared_ptr<arrow::Array>>& columns) {
  arrow::FieldVector fields;
  for (std::size_t i = 0; i < names.size(); ++i) {
    fields.push_back(arrow::field(names[i], columns[i]->type()));
  }
  return arrow::RecordBatch::Make(arrow::schema(fields), columns.empty() ? 0 : columns[0]->length(),
                                  columns);
}

// The batches exported through the C stream interface, as a producer would.
inline ArrowArrayStream export_stream(std::shared_ptr<arrow::Schema> schema,
                                      std::vector<std::shared_ptr<arrow::RecordBatch>> batches) {
  auto reader = unwrap(arrow::RecordBatchReader::Make(std::move(batches), std::move(schema)));
  ArrowArrayStream stream{};
  EXPECT_TRUE(arrow::ExportRecordBatchReader(reader, &stream).ok());
  return stream;
}

// A registry holding one registered cursor per view, each with its id and a
// weak reference back to the registry, as the execution driver leaves them.
inline std::shared_ptr<ExecutionSourceRegistry> registry_of(
    const std::vector<std::shared_ptr<NativeSourceView>>& views) {
  auto registry = ExecutionSourceRegistry::create(views.size());
  for (const auto& view : views) {
    auto cursor = NativeArrowRowCursor::from_source_view(view).value();
    SourceId id = registry->register_source(cursor);
    EXPECT_TRUE(cursor->assign_source_id(id).has_value());
  }
  for (const SourceHandle& handle : registry->handles) {
    EXPECT_TRUE(handle.cursor->assign_source_registry(registry).has_value());
  }
  return registry;
}

inline std::shared_ptr<NativeSourceView> view_of(
    const std::vector<std::shared_ptr<arrow::RecordBatch>>& batches) {
  return NativeSourceView::from_record_batches_with_schema(batches.front()->schema(), batches);
}

inline std::string quoted(std::string_view text) {
  std::string out(1, '"');
  out.append(text);
  out.push_back('"');
  return out;
}

inline std::string describe(const ScalarValue& value) {
  auto wrap = [&](std::string payload) {
    return std::string(scalar_kind_name(value.kind())) + "(" + payload + ")";
  };
  switch (value.kind()) {
    case ScalarKind::Integer: return wrap(std::to_string(value.as_integer()));
    case ScalarKind::Unsigned: return wrap(std::to_string(value.as_unsigned()));
    case ScalarKind::Number: {
      char buffer[64];
      auto end = std::to_chars(buffer, buffer + sizeof buffer, value.as_number()).ptr;
      return wrap(std::string(buffer, end));
    }
    case ScalarKind::Text:
    case ScalarKind::Decimal: return wrap(quoted(value.text()));
    case ScalarKind::Bool: return wrap(value.as_bool() ? "true" : "false");
    case ScalarKind::Date: return wrap(std::to_string(value.as_date().days));
    case ScalarKind::Time: return wrap(std::to_string(value.as_time().nanos));
    case ScalarKind::RawTimestamp: {
      auto zone = value.raw_timezone();
      return wrap(std::to_string(value.raw_value()) + ", " +
                  std::string(time_unit_name(value.raw_unit())) + ", " +
                  (zone ? quoted(*zone) : std::string("None")));
    }
    case ScalarKind::RawTime:
      return wrap(std::to_string(value.raw_value()) + ", " +
                  std::string(time_unit_name(value.raw_unit())));
    case ScalarKind::Null: return "Null";
    default: return std::string(scalar_kind_name(value.kind()));
  }
}

inline std::vector<std::string> describe_all(const std::vector<ScalarValue>& values) {
  std::vector<std::string> texts;
  for (const ScalarValue& value : values) texts.push_back(describe(value));
  return texts;
}

}  // namespace varnel::testing
