"""Synthetic models for the head detector and the head-shoulder verification.

head.onnx: input "images" [1, 3, 384, 640] (values 0..1), two outputs [1, 3840, 7]
("companions", then "heads"). It finds bright disks on a dark background: every cell of an
8-pixel grid measures the bright pixels of the 64 x 64 window around it, and reports their
centroid, a box from their area and a score that peaks in the cell nearest the centroid. The
sums run over 4 x 4 blocks so that the network stays cheap (tests run it under sanitizers). Rows
are cx, cy, w, h, objectness, class 1, class 2 in network pixels; a head's companion is a
taller, wider box around it (a head with its shoulders).

hasnet.xml / hasnet.bin: an IR model with input [1, 3, 80, 80] (raw 0..255 values) and output
[1, 3] of logits; class 2 wins when the centre of the crop is bright.
"""
import math
import struct

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

NET_W, NET_H = 640, 384
STRIDE, WINDOW, POOL = 8, 64, 4
PAD = (WINDOW - STRIDE) // 2
GRID_W, GRID_H = NET_W // STRIDE, NET_H // STRIDE
MIN_AREA = 200.0  # bright pixels a window needs for a full score
CENTRE_SPAN = 32.0  # a centroid this far from the cell centre scores 0


class _Graph:
    def __init__(self):
        self.nodes, self.inits, self.count = [], [], 0

    def name(self, stem):
        self.count += 1
        return f"{stem}_{self.count}"

    def const(self, array, stem="c"):
        n = self.name(stem)
        self.inits.append(numpy_helper.from_array(np.asarray(array, dtype=np.float32), n))
        return n

    def node(self, op, inputs, **attrs):
        out = self.name(op.lower())
        self.nodes.append(helper.make_node(op, inputs, [out], **attrs))
        return out

    def affine(self, x, scale, bias, channels_in=1):
        """Per-pixel scale * sum(channels) + bias, as a 1x1 convolution."""
        w = self.const(np.full((1, channels_in, 1, 1), scale))
        b = self.const(np.array([bias]))
        return self.node("Conv", [x, w, b], kernel_shape=[1, 1])

    def affine_pick(self, x, channel, channels_in=3):
        """One channel of x, as a 1x1 convolution."""
        w = np.zeros((1, channels_in, 1, 1), np.float32)
        w[0, channel] = 1.0
        return self.node("Conv", [x, self.const(w)], kernel_shape=[1, 1])

    def clamp01(self, x):
        # 1 - relu(1 - relu(x))
        r = self.node("Relu", [x])
        return self.affine(self.node("Relu", [self.affine(r, -1.0, 1.0)]), -1.0, 1.0)


def _head_model():
    g = _Graph()
    bright = g.clamp01(g.affine("images", 20.0 / 3.0, -10.0, channels_in=3))

    # Window sums over 4 x 4 blocks: one convolution gives the mass and both moments at once.
    block = POOL
    pooled = g.node("AveragePool", [bright], kernel_shape=[block, block], strides=[block, block])
    taps = WINDOW // block
    centre = (np.arange(taps, dtype=np.float32) * block + (block - 1) / 2) - (PAD + STRIDE / 2)
    kernel = np.zeros((3, 1, taps, taps), np.float32)
    kernel[0, 0] = block * block
    kernel[1, 0] = block * block * np.tile(centre, (taps, 1))
    kernel[2, 0] = block * block * np.tile(centre[:, None], (1, taps))
    pad = PAD // block
    sums = g.node("Conv", [pooled, g.const(kernel)], kernel_shape=[taps, taps],
                  strides=[STRIDE // block, STRIDE // block], pads=[pad, pad, pad + 1, pad + 1])
    mass = g.affine_pick(sums, 0)
    moment_x = g.affine_pick(sums, 1)
    moment_y = g.affine_pick(sums, 2)
    safe_mass = g.affine(mass, 1.0, 1e-3)
    dx = g.node("Div", [moment_x, safe_mass])
    dy = g.node("Div", [moment_y, safe_mass])

    grid_x = np.tile(np.arange(GRID_W, dtype=np.float32) * STRIDE + STRIDE / 2, (GRID_H, 1))
    grid_y = np.tile((np.arange(GRID_H, dtype=np.float32) * STRIDE + STRIDE / 2)[:, None], (1, GRID_W))
    cx = g.node("Add", [dx, g.const(grid_x.reshape(1, 1, GRID_H, GRID_W))])
    cy = g.node("Add", [dy, g.const(grid_y.reshape(1, 1, GRID_H, GRID_W))])

    # Diameter of a disk with this many pixels.
    diameter = g.node("Sqrt", [g.affine(mass, 4.0 / math.pi, 1e-3)])

    def closeness(d):
        return g.node("Relu", [g.affine(g.node("Abs", [d]), -1.0 / CENTRE_SPAN, 1.0)])

    fill = g.clamp01(g.affine(mass, 1.0 / MIN_AREA, 0.0))
    score = g.node("Mul", [g.node("Mul", [closeness(dx), closeness(dy)]), fill])
    ones = g.affine(score, 0.0, 1.0)
    zeros = g.affine(score, 0.0, 0.0)

    def rows(channels, out_name):
        cat = g.node("Concat", channels, axis=1)
        flat = g.node("Reshape", [cat, g.name("shape")])
        g.inits.append(numpy_helper.from_array(np.array([1, 7, GRID_W * GRID_H], np.int64), g.nodes[-1].input[1]))
        g.nodes.append(helper.make_node("Transpose", [flat], [out_name], perm=[0, 2, 1]))

    shoulder_cy = g.node("Add", [cy, g.affine(diameter, 0.5, 0.0)])
    rows([cx, shoulder_cy, g.affine(diameter, 1.6, 0.0), g.affine(diameter, 2.2, 0.0), score, zeros, zeros],
         "companions")
    rows([cx, cy, diameter, diameter, score, ones, zeros], "heads")

    out_shape = [1, GRID_W * GRID_H, 7]
    graph = helper.make_graph(
        g.nodes, "disk_heads",
        [helper.make_tensor_value_info("images", TensorProto.FLOAT, [1, 3, NET_H, NET_W])],
        [helper.make_tensor_value_info("companions", TensorProto.FLOAT, out_shape),
         helper.make_tensor_value_info("heads", TensorProto.FLOAT, out_shape)],
        initializer=g.inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model


def _hasnet_weights():
    """Logit 2 = 20 * (mean of the central 20 x 20 pixels / 255 - 0.5); logits 0 and 1 are 0."""
    size, centre, gain = 80, 20, 20.0
    w = np.zeros((3, 3, size, size), np.float32)
    lo = (size - centre) // 2
    w[2, :, lo:lo + centre, lo:lo + centre] = gain / (3 * centre * centre * 255.0)
    b = np.array([0.0, 0.0, -gain * 0.5], np.float32).reshape(1, 3, 1, 1)
    return w, b


def _hasnet_ir():
    w, b = _hasnet_weights()
    shape = np.array([1, 3], np.int64)
    blobs = [w.tobytes(), b.tobytes(), shape.tobytes()]
    offsets = [0, len(blobs[0]), len(blobs[0]) + len(blobs[1])]

    def dims(values):
        return "".join(f"<dim>{v}</dim>" for v in values)

    def port(pid, values, precision="FP32"):
        return f'<port id="{pid}" precision="{precision}">{dims(values)}</port>'

    layers = [
        f'<layer id="0" name="input" type="Parameter" version="opset1"><data shape="1,3,80,80" element_type="f32"/>'
        f'<output>{port(0, [1, 3, 80, 80])}</output></layer>',
        f'<layer id="1" name="weights" type="Const" version="opset1"><data element_type="f32" shape="3,3,80,80" '
        f'offset="{offsets[0]}" size="{len(blobs[0])}"/><output>{port(0, [3, 3, 80, 80])}</output></layer>',
        f'<layer id="2" name="conv" type="Convolution" version="opset1"><data strides="1,1" dilations="1,1" '
        f'pads_begin="0,0" pads_end="0,0" auto_pad="explicit"/><input>{port(0, [1, 3, 80, 80])}'
        f'{port(1, [3, 3, 80, 80])}</input><output>{port(2, [1, 3, 1, 1])}</output></layer>',
        f'<layer id="3" name="bias" type="Const" version="opset1"><data element_type="f32" shape="1,3,1,1" '
        f'offset="{offsets[1]}" size="{len(blobs[1])}"/><output>{port(0, [1, 3, 1, 1])}</output></layer>',
        f'<layer id="4" name="add" type="Add" version="opset1"><data auto_broadcast="numpy"/>'
        f'<input>{port(0, [1, 3, 1, 1])}{port(1, [1, 3, 1, 1])}</input><output>{port(2, [1, 3, 1, 1])}</output></layer>',
        f'<layer id="5" name="shape" type="Const" version="opset1"><data element_type="i64" shape="2" '
        f'offset="{offsets[2]}" size="{len(blobs[2])}"/><output>{port(0, [2], "I64")}</output></layer>',
        f'<layer id="6" name="logits" type="Reshape" version="opset1"><data special_zero="false"/>'
        f'<input>{port(0, [1, 3, 1, 1])}{port(1, [2], "I64")}</input><output>{port(2, [1, 3])}</output></layer>',
        f'<layer id="7" name="logits/sink" type="Result" version="opset1"><input>{port(0, [1, 3])}</input></layer>',
    ]
    edges = [(0, 0, 2, 0), (1, 0, 2, 1), (2, 2, 4, 0), (3, 0, 4, 1), (4, 2, 6, 0), (5, 0, 6, 1), (6, 2, 7, 0)]
    xml = ('<?xml version="1.0"?>\n<net name="hasnet" version="11">\n<layers>\n' + "\n".join(layers) +
           "\n</layers>\n<edges>\n" +
           "\n".join(f'<edge from-layer="{a}" from-port="{p}" to-layer="{b}" to-port="{q}"/>' for a, p, b, q in edges) +
           "\n</edges>\n</net>\n")
    return xml, b"".join(blobs)


def _hasnet_onnx():
    w, b = _hasnet_weights()
    graph = helper.make_graph(
        [helper.make_node("Conv", ["input", "w", "b"], ["conv"], kernel_shape=[80, 80]),
         helper.make_node("Reshape", ["conv", "shape"], ["logits"])],
        "hasnet",
        [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, 80, 80])],
        [helper.make_tensor_value_info("logits", TensorProto.FLOAT, [1, 3])],
        initializer=[numpy_helper.from_array(w, "w"), numpy_helper.from_array(b.reshape(3), "b"),
                     numpy_helper.from_array(np.array([1, 3], np.int64), "shape")])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model


def generate(out_dir, tools):
    path = out_dir / "models" / "track"
    path.mkdir(parents=True, exist_ok=True)
    onnx.save(_head_model(), str(path / "head.onnx"))
    xml, weights = _hasnet_ir()
    (path / "hasnet.xml").write_text(xml)
    (path / "hasnet.bin").write_bytes(weights)
    # The same network as ONNX, for the back end that reads only ONNX.
    onnx.save(_hasnet_onnx(), str(path / "hasnet.onnx"))
