// Translates an IR XML + BIN model into an ONNX graph that OpenCV's importer runs.
#include "ir_reader.hpp"

#include <pugixml.hpp>

#include <cstring>
#include <map>
#include <sstream>
#include <utility>

#include "openvino/openvino.hpp"

namespace ov::standin {
namespace {

using onnx::Attribute;

// Declared noreturn so that functions such as const_type() and const_input() may end in a failing
// branch without returning a value.
[[noreturn]] void fail(const std::string& text) { throw ov::Exception("IR model: " + text); }

// Splits on commas and converts each piece, so "1,3,224,224" gives {1, 3, 224, 224}. Empty pieces
// are dropped: "" gives an empty list, which is how a missing attribute or a scalar shape comes
// out.
std::vector<int64_t> parse_ints(const char* text) {
  std::vector<int64_t> out;
  std::string item;
  std::stringstream ss(text);
  while (std::getline(ss, item, ',')) {
    if (item.empty()) continue;
    try {
      size_t used = 0;
      out.push_back(std::stoll(item, &used));
      // std::stoll stops at the first character it cannot use. For "2x" it returns 2 with used = 1
      // while the item has 2 characters, so the leftover text is reported instead of ignored.
      if (used != item.size()) fail("bad number list \"" + std::string(text) + "\"");
    } catch (const std::logic_error&) {
      // std::stoll throws invalid_argument for text without a number and out_of_range for one that
      // does not fit; both derive from std::logic_error.
      fail("bad number list \"" + std::string(text) + "\"");
    }
  }
  return out;
}

Attribute ints_attr(const char* name, std::vector<int64_t> v) {
  Attribute a;
  a.name = name;
  a.kind = Attribute::Kind::kInts;
  a.ints = std::move(v);
  return a;
}

// ONNX pads: all begins, then all ends.
Attribute pads_attr(const pugi::xml_node& data) {
  // With pads_begin "1,2" and pads_end "3,4" the result is {1, 2, 3, 4}.
  auto pads = parse_ints(data.attribute("pads_begin").as_string());
  const auto end = parse_ints(data.attribute("pads_end").as_string());
  pads.insert(pads.end(), end.begin(), end.end());
  return ints_attr("pads", std::move(pads));
}

// The kind is left at its default, kInt, which makes write_attribute() emit the i field.
Attribute int_attr(const char* name, int64_t v) {
  Attribute a;
  a.name = name;
  a.i = v;
  return a;
}

// A Const layer's value, kept beside the emitted initializer because some consumers need its
// numbers or dimensions while the graph is being built.
struct ConstData {
  int32_t type = onnx::kFloat;
  std::vector<int64_t> dims;
  std::string raw;
};

int32_t const_type(const std::string& t) {
  if (t == "f32") return onnx::kFloat;
  if (t == "i64") return onnx::kInt64;
  if (t == "i32") return onnx::kInt32;
  fail("Const element_type \"" + t + "\" is not supported");
}

// Walks the XML once and fills graph_ as it goes. Edges are loaded first, then layers are
// translated in document order, each looking up its producers through sources_ and tensors_. An
// instance is good for one run(), since the graph is moved out at the end.
class Translator {
 public:
  // pugixml's load_buffer works on its own copy, so the xml string is not needed afterwards. The
  // weights are held by pointer only and must stay valid until run() has finished.
  Translator(const std::string& xml, const uint8_t* weights, size_t weights_size)
      : weights_(weights), weights_size_(weights_size) {
    const auto result = doc_.load_buffer(xml.data(), xml.size());
    if (!result) fail(std::string("XML does not parse: ") + result.description());
  }

  onnx::Graph run() {
    const pugi::xml_node net = doc_.child("net");
    if (!net) fail("no <net> element");
    const int version = net.attribute("version").as_int();
    if (version != 10 && version != 11) fail("version " + std::to_string(version) + " is not supported");

    // Edges: (to layer, to port) -> (from layer, from port).
    for (const auto& e : net.child("edges").children("edge")) {
      // The key is the consuming side, because translation always asks where an input comes from.
      // An edge from layer 0 port 0 to layer 2 port 1 is stored as {2, 1} -> {0, 0}. If two edges
      // name the same target, the later one wins.
      sources_[{e.attribute("to-layer").as_int(-1), e.attribute("to-port").as_int(-1)}] = {
          e.attribute("from-layer").as_int(-1), e.attribute("from-port").as_int(-1)};
    }
    // All edges must be in sources_ by now. Layers have to appear after the layers they read, as a
    // producer's tensor name is registered only when it is translated.
    for (const auto& layer : net.child("layers").children("layer")) translate(layer);
    if (graph_.inputs.empty()) fail("no Parameter layer");
    if (graph_.outputs.empty()) fail("no Result layer");
    return std::move(graph_);
  }

 private:
  using PortKey = std::pair<int, int>;

  // The tensor name of an output port: its first listed name, else "<layer name>:<port>".
  static std::string port_name(const pugi::xml_node& layer, const pugi::xml_node& port) {
    // A names value of "a,b" gives "a". Without names, port 2 of layer "conv1" becomes "conv1:2".
    std::string names = port.attribute("names").as_string();
    if (!names.empty()) {
      const auto comma = names.find(',');
      return comma == std::string::npos ? names : names.substr(0, comma);
    }
    return std::string(layer.attribute("name").as_string()) + ":" + port.attribute("id").as_string();
  }

  // Keeps the ports in document order, which becomes the order of the ONNX node's inputs.
  std::vector<pugi::xml_node> ports(const pugi::xml_node& layer, const char* which) const {
    std::vector<pugi::xml_node> out;
    for (const auto& p : layer.child(which).children("port")) out.push_back(p);
    return out;
  }

  // Resolves an input in two steps: the edge gives the producer's (layer, port), and tensors_
  // gives the name registered for it. The two failures tell a missing edge from a producer that
  // has not been translated yet.
  std::string input_tensor(int layer_id, const pugi::xml_node& port) const {
    const auto it = sources_.find({layer_id, port.attribute("id").as_int(-1)});
    if (it == sources_.end()) fail("layer " + std::to_string(layer_id) + " has an unconnected input");
    const auto name = tensors_.find(it->second);
    if (name == tensors_.end()) fail("layer " + std::to_string(layer_id) + " reads a layer defined after it");
    return name->second;
  }

  // Looks up the producer by layer id alone, which suffices because a Const must have exactly one
  // output port. The reference stays valid while other layers are added, since std::map does not
  // move its elements.
  const ConstData& const_input(int layer_id, const pugi::xml_node& port) const {
    const auto it = sources_.find({layer_id, port.attribute("id").as_int(-1)});
    if (it == sources_.end() || consts_.count(it->second.first) == 0) {
      fail("layer " + std::to_string(layer_id) + " needs a Const input");
    }
    return consts_.at(it->second.first);
  }

  // Widens i32 values to 64 bits so that callers handle one type; 24 raw bytes of i64 give three
  // values. Float data is refused.
  static std::vector<int64_t> const_ints(const ConstData& c) {
    std::vector<int64_t> out;
    // An empty Const has no bytes to copy (and no buffer to copy from).
    if (c.type == onnx::kInt64) {
      out.resize(c.raw.size() / 8);
      if (!out.empty()) std::memcpy(out.data(), c.raw.data(), out.size() * 8);
    } else if (c.type == onnx::kInt32) {
      std::vector<int32_t> v(c.raw.size() / 4);
      if (!v.empty()) std::memcpy(v.data(), c.raw.data(), v.size() * 4);
      out.assign(v.begin(), v.end());
    } else {
      fail("an integer Const is expected");
    }
    return out;
  }

  // Parameter, Const and Result change the graph's inputs, initializers and outputs and return
  // early. Every other supported type becomes one node, and its output name is registered for the
  // layers that follow.
  void translate(const pugi::xml_node& layer) {
    const int id = layer.attribute("id").as_int(-1);
    const std::string type = layer.attribute("type").as_string();
    const std::string name = layer.attribute("name").as_string();
    const pugi::xml_node data = layer.child("data");
    const auto ins = ports(layer, "input");
    const auto outs = ports(layer, "output");

    if (type == "Parameter") {
      if (std::string(data.attribute("element_type").as_string()) != "f32") {
        fail("Parameter \"" + name + "\" must be f32");
      }
      if (outs.size() != 1) fail("Parameter \"" + name + "\" needs one output port");
      onnx::ValueInfo v;
      v.name = port_name(layer, outs[0]);
      v.elem_type = onnx::kFloat;
      v.dims = parse_ints(data.attribute("shape").as_string());
      tensors_[{id, outs[0].attribute("id").as_int()}] = v.name;
      graph_.inputs.push_back(std::move(v));
      return;
    }
    if (type == "Const") {
      ConstData c;
      c.type = const_type(data.attribute("element_type").as_string());
      c.dims = parse_ints(data.attribute("shape").as_string());
      const uint64_t offset = data.attribute("offset").as_ullong();
      const uint64_t size = data.attribute("size").as_ullong();
      // Comparing against the space left avoids the overflow that offset + size could have. With
      // 100 weight bytes, offset 90 and size 20, only 10 bytes remain and the Const is refused.
      if (offset > weights_size_ || size > weights_size_ - offset) {
        fail("Const \"" + name + "\" lies outside the weights");
      }
      c.raw.assign(reinterpret_cast<const char*>(weights_) + offset, size);
      if (outs.size() != 1) fail("Const \"" + name + "\" needs one output port");
      const std::string tensor = port_name(layer, outs[0]);
      tensors_[{id, outs[0].attribute("id").as_int()}] = tensor;
      // The initializer takes a copy of the data, so c can be moved into consts_ only after this
      // line.
      graph_.initializers.push_back({tensor, c.type, c.dims, c.raw});
      consts_[id] = std::move(c);
      return;
    }
    if (type == "Result") {
      if (ins.size() != 1) fail("Result \"" + name + "\" needs one input port");
      // A Result adds no node. The graph output simply takes the name of the tensor feeding it, so
      // callers see the producer's port name and not the Result layer's own.
      const std::string tensor = input_tensor(id, ins[0]);
      onnx::ValueInfo v;
      v.name = tensor;
      v.elem_type = onnx::kFloat;
      for (const auto& dim : ins[0].children("dim")) v.dims.push_back(dim.text().as_llong(-1));
      graph_.outputs.push_back(std::move(v));
      return;
    }

    static const std::map<std::string, std::string> kSimple = {
        {"Add", "Add"},   {"Subtract", "Sub"}, {"Multiply", "Mul"}, {"Divide", "Div"},
        {"Relu", "Relu"}, {"Sigmoid", "Sigmoid"}, {"Concat", "Concat"}, {"MatMul", "MatMul"},
        {"Reshape", "Reshape"}, {"Convolution", "Conv"}, {"MaxPool", "MaxPool"}, {"AvgPool", "AveragePool"},
        {"SoftMax", "Softmax"}, {"Transpose", "Transpose"}, {"ReduceMean", "ReduceMean"}};
    const auto op = kSimple.find(type);
    if (op == kSimple.end()) fail("layer type \"" + type + "\" is not supported");
    if (outs.size() != 1) fail("layer \"" + name + "\" needs one output port");

    onnx::Node node;
    node.op_type = op->second;
    node.name = name;
    // Const inputs are included here as ordinary tensor names; they resolve to the initializers of
    // the same name.
    for (const auto& p : ins) node.inputs.push_back(input_tensor(id, p));

    if (type == "Convolution") {
      if (ins.size() != 2) fail("Convolution \"" + name + "\" needs two inputs");
      // The first two kernel dimensions are channel counts and the rest are spatial, so weights of
      // {64, 3, 7, 7} give a kernel_shape of {7, 7}. Fewer than three dimensions would leave no
      // spatial size.
      const auto& kernel = const_input(id, ins[1]).dims;
      if (kernel.size() < 3) fail("Convolution \"" + name + "\" has a bad kernel");
      node.attributes.push_back(ints_attr("kernel_shape", {kernel.begin() + 2, kernel.end()}));
      node.attributes.push_back(ints_attr("strides", parse_ints(data.attribute("strides").as_string())));
      node.attributes.push_back(ints_attr("dilations", parse_ints(data.attribute("dilations").as_string())));
      node.attributes.push_back(pads_attr(data));
    } else if (type == "MaxPool" || type == "AvgPool") {
      node.attributes.push_back(ints_attr("kernel_shape", parse_ints(data.attribute("kernel").as_string())));
      node.attributes.push_back(ints_attr("strides", parse_ints(data.attribute("strides").as_string())));
      node.attributes.push_back(pads_attr(data));
      if (std::string(data.attribute("rounding_type").as_string("floor")) == "ceil") {
        node.attributes.push_back(int_attr("ceil_mode", 1));
      }
      if (type == "AvgPool") {
        // Written in both cases because the two formats state it in opposite terms: exclude-pad
        // "true" becomes count_include_pad 0, and a missing attribute becomes 1, while ONNX itself
        // defaults to 0.
        const bool exclude = std::string(data.attribute("exclude-pad").as_string("false")) == "true";
        node.attributes.push_back(int_attr("count_include_pad", exclude ? 0 : 1));
      }
    } else if (type == "Concat" || type == "SoftMax") {
      node.attributes.push_back(int_attr("axis", data.attribute("axis").as_llong(1)));
    } else if (type == "MatMul") {
      // ONNX MatMul has no transpose attributes, so dropping these flags would silently change the
      // result.
      if (data.attribute("transpose_a").as_bool() || data.attribute("transpose_b").as_bool()) {
        fail("MatMul \"" + name + "\" with a transpose is not supported");
      }
    } else if (type == "Transpose" || type == "ReduceMean") {
      if (ins.size() != 2) fail("layer \"" + name + "\" needs two inputs");
      const auto values = const_ints(const_input(id, ins[1]));
      // At opset 13 both operators take these values as an attribute, not as a second input, so
      // the name added by the loop above is removed again.
      node.inputs.pop_back();
      if (type == "Transpose") {
        node.attributes.push_back(ints_attr("perm", values));
      } else {
        node.attributes.push_back(ints_attr("axes", values));
        // ONNX defaults keepdims to 1, whereas a missing keep_dims is read as false here, so the
        // value is written explicitly.
        node.attributes.push_back(int_attr("keepdims", data.attribute("keep_dims").as_bool() ? 1 : 0));
      }
    }

    const std::string tensor = port_name(layer, outs[0]);
    node.outputs.push_back(tensor);
    tensors_[{id, outs[0].attribute("id").as_int()}] = tensor;
    graph_.nodes.push_back(std::move(node));
  }

  pugi::xml_document doc_;
  const uint8_t* weights_;
  size_t weights_size_;
  // Maps (consumer layer, input port) to (producer layer, output port).
  std::map<PortKey, PortKey> sources_;
  // Maps (layer, output port) to the ONNX tensor name, filled as layers are translated.
  std::map<PortKey, std::string> tensors_;
  std::map<int, ConstData> consts_;
  onnx::Graph graph_;
};

}  // namespace

// The temporary Translator lives until the whole expression ends, so the weights are read only
// during this call.
std::string ir_to_onnx(const std::string& xml, const uint8_t* weights, size_t weights_size) {
  return onnx::write_model(Translator(xml, weights, weights_size).run());
}

}  // namespace ov::standin
