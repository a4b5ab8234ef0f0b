"""Writes an ONNX model as an IR model (XML text + BIN weights, version 11).

Only the layer types the project's inference stand-in reads are produced (see
platform/openvino/include/openvino/openvino.hpp): Parameter, Const, Result, Convolution,
Add, Subtract, Multiply, Divide, Relu, Sigmoid, MatMul, Reshape, Concat, Transpose,
MaxPool, AvgPool, SoftMax, ReduceMean. Other ONNX operators raise ValueError.

Usage: from _ir import save_ir; save_ir(onnx_model, "dir/name.xml")  # writes name.bin too
"""
import pathlib
import xml.etree.ElementTree as ET

import numpy as np
import onnx
from onnx import numpy_helper, shape_inference

_SIMPLE = {"Add": "Add", "Sub": "Subtract", "Mul": "Multiply", "Div": "Divide", "Relu": "Relu",
           "Sigmoid": "Sigmoid", "MatMul": "MatMul", "Reshape": "Reshape", "Concat": "Concat",
           "Softmax": "SoftMax"}
_ETYPE = {np.dtype(np.float32): ("f32", "FP32"), np.dtype(np.int64): ("i64", "I64")}


def _attrs(node):
    return {a.name: onnx.helper.get_attribute_value(a) for a in node.attribute}


def _csv(values):
    return ",".join(str(int(v)) for v in values)


def _explicit_pads(a, rank, name):
    """The node's pads; automatic padding (which depends on the input size) is refused, since the
    layer is written with explicit pads and would otherwise silently lose its border."""
    auto = a.get("auto_pad", b"NOTSET")
    if auto not in (b"NOTSET", b"VALID"):
        raise ValueError(f"{name}: auto_pad {auto.decode()} is not supported; give explicit pads")
    return list(a.get("pads", [0] * (2 * rank)))


class _Writer:
    def __init__(self, model):
        model = shape_inference.infer_shapes(model)
        self.graph = model.graph
        self.shapes = {}
        for vi in list(self.graph.input) + list(self.graph.value_info) + list(self.graph.output):
            dims = [d.dim_value if d.HasField("dim_value") else -1 for d in vi.type.tensor_type.shape.dim]
            self.shapes[vi.name] = dims
        self.consts = {t.name: numpy_helper.to_array(t) for t in self.graph.initializer}
        self.net = ET.Element("net", name=self.graph.name or "model", version="11")
        self.layers = ET.SubElement(self.net, "layers")
        self.edges = ET.SubElement(self.net, "edges")
        self.weights = bytearray()
        self.next_id = 0
        self.producer = {}  # tensor name -> (layer id, port id)

    def _layer(self, kind, name, data=None):
        layer = ET.SubElement(self.layers, "layer", id=str(self.next_id), name=name, type=kind, version="opset1")
        self.next_id += 1
        if data is not None:
            ET.SubElement(layer, "data", {k: str(v) for k, v in data.items()})
        return layer

    @staticmethod
    def _port(parent, port_id, dims, precision=None, names=None):
        attrs = {"id": str(port_id)}
        if precision:
            attrs["precision"] = precision
        if names:
            attrs["names"] = names
        port = ET.SubElement(parent, "port", attrs)
        for d in dims:
            ET.SubElement(port, "dim").text = str(d)

    def _const(self, name, array):
        if name in self.producer:
            return
        array = np.ascontiguousarray(array)
        etype, precision = _ETYPE[array.dtype]
        raw = array.tobytes()
        layer = self._layer("Const", name, {"element_type": etype, "shape": _csv(array.shape),
                                             "offset": len(self.weights), "size": len(raw)})
        self.weights += raw
        out = ET.SubElement(layer, "output")
        self._port(out, 0, array.shape, precision, name)
        self.producer[name] = (int(layer.get("id")), 0)

    def _op(self, kind, name, inputs, output, data=None):
        for tensor in inputs:
            if tensor in self.consts:
                self._const(tensor, self.consts[tensor])
        layer = self._layer(kind, name, data)
        ins = ET.SubElement(layer, "input")
        lid = int(layer.get("id"))
        for i, tensor in enumerate(inputs):
            self._port(ins, i, self.shapes.get(tensor, self.consts.get(tensor, np.zeros(0)).shape))
            src = self.producer[tensor]
            ET.SubElement(self.edges, "edge", {"from-layer": str(src[0]), "from-port": str(src[1]),
                                               "to-layer": str(lid), "to-port": str(i)})
        out = ET.SubElement(layer, "output")
        self._port(out, len(inputs), self.shapes.get(output, []), "FP32", output)
        self.producer[output] = (lid, len(inputs))

    def _node(self, node):
        a = _attrs(node)
        name = node.name or node.output[0]
        op = node.op_type
        if op == "Conv":
            if a.get("group", 1) != 1:
                raise ValueError("grouped Conv is not supported")
            rank = len(self.consts[node.input[1]].shape) - 2
            pads = _explicit_pads(a, rank, name)
            data = {"strides": _csv(a.get("strides", [1] * rank)), "dilations": _csv(a.get("dilations", [1] * rank)),
                    "pads_begin": _csv(pads[:rank]), "pads_end": _csv(pads[rank:]), "auto_pad": "explicit"}
            out = node.output[0] if len(node.input) < 3 else node.output[0] + "/conv"
            if len(node.input) == 3:
                self.shapes[out] = self.shapes.get(node.output[0], [])
            self._op("Convolution", name, node.input[:2], out, data)
            if len(node.input) == 3:
                bias = self.consts[node.input[2]].reshape(1, -1, *([1] * rank))
                bias_name = node.input[2] + "/reshaped"
                self.consts[bias_name] = bias
                self._op("Add", name + "/bias", [out, bias_name], node.output[0], {"auto_broadcast": "numpy"})
        elif op in ("MaxPool", "AveragePool"):
            kernel = a["kernel_shape"]
            rank = len(kernel)
            pads = _explicit_pads(a, rank, name)
            data = {"kernel": _csv(kernel), "strides": _csv(a.get("strides", [1] * rank)),
                    "pads_begin": _csv(pads[:rank]), "pads_end": _csv(pads[rank:]),
                    "rounding_type": "ceil" if a.get("ceil_mode", 0) else "floor", "auto_pad": "explicit"}
            if op == "AveragePool":
                data["exclude-pad"] = "false" if a.get("count_include_pad", 0) else "true"
            self._op("MaxPool" if op == "MaxPool" else "AvgPool", name, node.input, node.output[0], data)
        elif op in ("Transpose", "ReduceMean"):
            key = "perm" if op == "Transpose" else "axes"
            values_name = name + "/" + key
            self.consts[values_name] = np.array(a[key], dtype=np.int64)
            data = {} if op == "Transpose" else {"keep_dims": "true" if a.get("keepdims", 1) else "false"}
            self._op(op, name, [node.input[0], values_name], node.output[0], data)
        elif op in _SIMPLE:
            data = {}
            if op in ("Add", "Sub", "Mul", "Div"):
                data["auto_broadcast"] = "numpy"
            elif op == "MatMul":
                data = {"transpose_a": "false", "transpose_b": "false"}
            elif op == "Reshape":
                data["special_zero"] = "true"
            elif op in ("Concat", "Softmax"):
                data["axis"] = a.get("axis", 1)
            self._op(_SIMPLE[op], name, node.input, node.output[0], data)
        else:
            raise ValueError(f"ONNX operator {op} has no IR form here")

    def write(self, xml_path):
        for vi in self.graph.input:
            if vi.name in self.consts:
                continue
            dims = self.shapes[vi.name]
            layer = self._layer("Parameter", vi.name, {"shape": _csv(dims), "element_type": "f32"})
            out = ET.SubElement(layer, "output")
            self._port(out, 0, dims, "FP32", vi.name)
            self.producer[vi.name] = (int(layer.get("id")), 0)
        for node in self.graph.node:
            self._node(node)
        for vi in self.graph.output:
            layer = self._layer("Result", vi.name + "/sink_port_0")
            ins = ET.SubElement(layer, "input")
            self._port(ins, 0, self.shapes[vi.name])
            src = self.producer[vi.name]
            ET.SubElement(self.edges, "edge", {"from-layer": str(src[0]), "from-port": str(src[1]),
                                               "to-layer": layer.get("id"), "to-port": "0"})
        xml_path = pathlib.Path(xml_path)
        ET.indent(self.net)
        ET.ElementTree(self.net).write(xml_path, encoding="utf-8", xml_declaration=True)
        xml_path.with_suffix(".bin").write_bytes(bytes(self.weights))


def save_ir(model, xml_path):
    _Writer(model).write(xml_path)
