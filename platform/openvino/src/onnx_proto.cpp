/*
 * Encodes and decodes the protobuf wire format by hand for a small set of ONNX messages. Reading
 * goes through for_each_field(), which hands each field to a callback and skips what the callback
 * declines; nested messages are read by nested calls on views of the same buffer. Writing builds
 * each submessage in its own Writer and then embeds it in the parent as a length-prefixed field.
 * read_io() extracts only the graph's inputs and outputs, while write_model() emits a whole graph.
 * The field numbers are those of the ONNX schema and must agree between the two directions.
 */
#include "onnx_proto.hpp"

#include <cstring>
#include <set>
#include <stdexcept>

namespace ov::standin::onnx {
namespace {

// Wire types of the protobuf encoding.
enum WireType : uint32_t { kVarint = 0, kFixed64 = 1, kBytes = 2, kFixed32 = 5 };

// A cursor over one message. It owns no bytes, so the buffer behind the view must outlive the
// reader and the views it returns. pos_ never passes the end, which is what makes the subtraction
// in bytes() and advance() free of wraparound.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}

  bool done() const { return pos_ >= data_.size(); }

  // Reads the next field key; the value is then read with one of the value functions.
  void key(uint32_t& field, uint32_t& wire) {
    // The low three bits hold the wire type and the rest the field number: a key of 58 is field 7
    // with wire type 2 (58 = 7 * 8 + 2).
    const uint64_t k = varint();
    field = static_cast<uint32_t>(k >> 3);
    wire = static_cast<uint32_t>(k & 7);
  }

  // Collects seven bits per byte, lowest group first, until a byte has its top bit clear. The
  // bytes AC 02 give 44 + (2 << 7) = 300. Ten bytes are the maximum, as shift runs from 0 to 63; a
  // tenth byte that still asks for more is malformed.
  uint64_t varint() {
    uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (pos_ >= data_.size()) throw std::runtime_error("truncated model");
      const auto byte = static_cast<uint8_t>(data_[pos_++]);
      value |= static_cast<uint64_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) return value;
    }
    throw std::runtime_error("malformed model");
  }

  std::string_view bytes() {
    const uint64_t n = varint();
    // The length comes from the data, so it is compared with the bytes left before anything is
    // added to pos_.
    if (n > data_.size() - pos_) throw std::runtime_error("truncated model");
    std::string_view out = data_.substr(pos_, n);
    pos_ += n;
    return out;
  }

  // Must consume exactly the value that follows the key, or the next key would be read from the
  // middle of it. Wire types without a case, such as the old group markers, are rejected because
  // their length is not known here.
  void skip(uint32_t wire) {
    switch (wire) {
      case kVarint: varint(); return;
      case kFixed64: advance(8); return;
      case kBytes: bytes(); return;
      case kFixed32: advance(4); return;
      default: throw std::runtime_error("malformed model");
    }
  }

 private:
  void advance(size_t n) {
    if (n > data_.size() - pos_) throw std::runtime_error("truncated model");
    pos_ += n;
  }

  std::string_view data_;
  size_t pos_ = 0;
};

// Calls fn(field, wire, reader) for every field of a message.
template <class Fn>
void for_each_field(std::string_view message, Fn fn) {
  Reader r(message);
  while (!r.done()) {
    uint32_t field = 0;
    uint32_t wire = 0;
    r.key(field, wire);
    // The callback must either read the value fully and return true, or leave the reader untouched
    // and return false. Reading and then returning false would make skip() swallow part of the
    // next field.
    if (!fn(field, wire, r)) r.skip(wire);
  }
}

void read_dims(std::string_view shape, std::vector<int64_t>& dims) {
  for_each_field(shape, [&](uint32_t field, uint32_t wire, Reader& r) {
    if (field != 1 || wire != kBytes) return false;
    // Stays -1 when the dimension carries no number, for example when it has only a symbolic name.
    // It is still appended, so the rank is kept.
    int64_t dim = -1;
    for_each_field(r.bytes(), [&](uint32_t f, uint32_t w, Reader& d) {
      if (f == 1 && w == kVarint) {
        dim = static_cast<int64_t>(d.varint());
        return true;
      }
      return false;
    });
    dims.push_back(dim);
    return true;
  });
}

// Descends from the value to its type, then the tensor type, then element type and shape. For a
// non-tensor type elem_type stays 0, which the runtime later refuses as not f32.
ValueInfo read_value_info(std::string_view message) {
  ValueInfo info;
  for_each_field(message, [&](uint32_t field, uint32_t wire, Reader& r) {
    if (field == 1 && wire == kBytes) {
      info.name = std::string(r.bytes());
      return true;
    }
    if (field != 2 || wire != kBytes) return false;
    for_each_field(r.bytes(), [&](uint32_t tf, uint32_t tw, Reader& t) {
      if (tf != 1 || tw != kBytes) return false;  // only tensor types
      for_each_field(t.bytes(), [&](uint32_t f, uint32_t w, Reader& x) {
        if (f == 1 && w == kVarint) {
          info.elem_type = static_cast<int32_t>(x.varint());
          return true;
        }
        if (f == 2 && w == kBytes) {
          read_dims(x.bytes(), info.dims);
          return true;
        }
        return false;
      });
      return true;
    });
    return true;
  });
  return info;
}

// Appends encoded fields to a string. A nested message needs its own Writer, because its length
// goes in front of its content.
class Writer {
 public:
  void varint(uint64_t v) {
    // Emits seven bits at a time with the top bit meaning "more follows": 300 becomes AC 02.
    while (v >= 0x80) {
      out_.push_back(static_cast<char>((v & 0x7f) | 0x80));
      v >>= 7;
    }
    out_.push_back(static_cast<char>(v));
  }
  void key(uint32_t field, uint32_t wire) { varint((static_cast<uint64_t>(field) << 3) | wire); }
  void int_field(uint32_t field, int64_t v) {
    key(field, kVarint);
    // A negative value is converted to its 64-bit pattern and so takes ten bytes; -1 for an
    // unknown dimension survives a round trip through read_dims().
    varint(static_cast<uint64_t>(v));
  }
  void bytes_field(uint32_t field, std::string_view v) {
    key(field, kBytes);
    varint(v.size());
    out_.append(v);
  }
  void float_field(uint32_t field, float v) {
    key(field, kFixed32);
    char b[4];
    std::memcpy(b, &v, 4);
    out_.append(b, 4);
  }
  const std::string& str() const { return out_; }

 private:
  std::string out_;
};

// Built from the inside out: dimensions, shape, tensor type, type, then the named value. It
// mirrors the descent in read_value_info().
std::string write_value_info(const ValueInfo& v) {
  Writer shape;
  for (int64_t d : v.dims) {
    Writer dim;
    dim.int_field(1, d);
    shape.bytes_field(1, dim.str());
  }
  Writer tensor;
  tensor.int_field(1, v.elem_type);
  tensor.bytes_field(2, shape.str());
  Writer type;
  type.bytes_field(1, tensor.str());
  Writer info;
  info.bytes_field(1, v.name);
  info.bytes_field(2, type.str());
  return info.str();
}

std::string write_attribute(const Attribute& a) {
  // AttributeProto.AttributeType: FLOAT 1, INT 2, INTS 7.
  Writer w;
  w.bytes_field(1, a.name);
  // Only the member selected by kind is written, followed by the matching type code in field 20.
  // The two must agree for a reader to look in the right place.
  switch (a.kind) {
    case Attribute::Kind::kFloat:
      w.float_field(2, a.f);
      w.int_field(20, 1);
      break;
    case Attribute::Kind::kInt:
      w.int_field(3, a.i);
      w.int_field(20, 2);
      break;
    case Attribute::Kind::kInts:
      // Each value gets its own key, the unpacked form of a repeated field. An empty list writes
      // only the name and type.
      for (int64_t v : a.ints) w.int_field(8, v);
      w.int_field(20, 7);
      break;
  }
  return w.str();
}

std::string write_node(const Node& n) {
  Writer w;
  for (const auto& in : n.inputs) w.bytes_field(1, in);
  for (const auto& out : n.outputs) w.bytes_field(2, out);
  w.bytes_field(3, n.name);
  w.bytes_field(4, n.op_type);
  for (const auto& a : n.attributes) w.bytes_field(5, write_attribute(a));
  return w.str();
}

std::string write_initializer(const Initializer& t) {
  Writer w;
  for (int64_t d : t.dims) w.int_field(1, d);
  w.int_field(2, t.data_type);
  w.bytes_field(8, t.name);
  w.bytes_field(9, t.raw);
  return w.str();
}

}  // namespace

void read_io(std::string_view model, std::vector<ValueInfo>& inputs, std::vector<ValueInfo>& outputs) {
  std::string_view graph;
  bool have_graph = false;
  for_each_field(model, [&](uint32_t field, uint32_t wire, Reader& r) {
    if (field != 7 || wire != kBytes) return false;
    graph = r.bytes();
    have_graph = true;
    return true;
  });
  // An empty buffer has no fields and ends up here too.
  if (!have_graph) throw std::runtime_error("model has no graph");

  // Filtering has to wait until the whole graph has been read, since protobuf fields may come in
  // any order and an initializer may follow the input that names it.
  std::set<std::string, std::less<>> initializers;
  std::vector<ValueInfo> all_inputs;
  for_each_field(graph, [&](uint32_t field, uint32_t wire, Reader& r) {
    if (wire != kBytes) return false;
    if (field == 5) {
      for_each_field(r.bytes(), [&](uint32_t f, uint32_t w, Reader& t) {
        if (f != 8 || w != kBytes) return false;
        initializers.emplace(t.bytes());
        return true;
      });
      return true;
    }
    if (field == 11) {
      all_inputs.push_back(read_value_info(r.bytes()));
      return true;
    }
    if (field == 12) {
      outputs.push_back(read_value_info(r.bytes()));
      return true;
    }
    return false;
  });
  for (auto& in : all_inputs) {
    // Results are appended without clearing the vectors, so callers pass empty ones. The order of
    // the remaining inputs is preserved and defines their index.
    if (initializers.count(in.name) == 0) inputs.push_back(std::move(in));
  }
}

std::string write_model(const Graph& graph) {
  Writer g;
  for (const auto& n : graph.nodes) g.bytes_field(1, write_node(n));
  g.bytes_field(2, "graph");
  for (const auto& t : graph.initializers) g.bytes_field(5, write_initializer(t));
  for (const auto& v : graph.inputs) g.bytes_field(11, write_value_info(v));
  for (const auto& v : graph.outputs) g.bytes_field(12, write_value_info(v));

  Writer opset;
  // The empty domain name denotes the standard ONNX operator set. The Translator's choice of
  // attributes over inputs depends on the version on the next line.
  opset.bytes_field(1, "");
  opset.int_field(2, 13);
  Writer m;
  m.int_field(1, 8);  // IR version
  m.bytes_field(2, "vantra");
  m.bytes_field(7, g.str());
  m.bytes_field(8, opset.str());
  return m.str();
}

}  // namespace ov::standin::onnx
