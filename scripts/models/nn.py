"""Models of the inference layer's tests and benchmark, in build/bin/models/nn/.

tiny      x[1,3,4,4] -> y = Relu(Conv1x1(x, W) + B) [1,2,4,4], z = Sigmoid(Reshape(x,[1,48]) @ M) [1,3]
          with W, B, M given below (the tests compute the same numbers), as ONNX and as IR,
          plain and encrypted (tiny.onnx.encrypt, tiny.xml.encrypt + tiny.bin.encrypt).
cnn       x[1,3,24,32] -> probs [1,4], feat [1,48,16]: a small network of every layer type the
          IR stand-in reads, with fixed random weights, as ONNX and as IR.
batch     tiny with a symbolic first dimension "batch_size"; freedim: a symbolic height "h".
empty.onnx.encrypt  zero bytes, encrypted.
yolo      x[1,3,384,640] -> det [1,21,12,20], about 4 million parameters: the benchmark's model.
"""
import pathlib
import subprocess

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

from _ir import save_ir

TINY_W = np.array([[0.1, 0.2, 0.3], [-0.3, 0.2, -0.1]], dtype=np.float32).reshape(2, 3, 1, 1)
TINY_B = np.array([0.05, -0.05], dtype=np.float32)
TINY_M = np.array([[((k * 3 + j) % 7 - 3) * 0.05 for j in range(3)] for k in range(48)], dtype=np.float32)


def _model(nodes, inputs, outputs, initializers):
    graph = helper.make_graph(nodes, "nn", inputs, outputs, initializer=initializers)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model


def _const(name, array):
    return numpy_helper.from_array(np.asarray(array), name)


def _tiny(first_dim=1, height=4):
    x = helper.make_tensor_value_info("x", TensorProto.FLOAT, [first_dim, 3, height, 4])
    y = helper.make_tensor_value_info("y", TensorProto.FLOAT, [first_dim, 2, height, 4])
    z = helper.make_tensor_value_info("z", TensorProto.FLOAT, [first_dim, 3])
    nodes = [
        helper.make_node("Conv", ["x", "W", "B"], ["conv"], name="conv", kernel_shape=[1, 1]),
        helper.make_node("Relu", ["conv"], ["y"], name="relu"),
        helper.make_node("Reshape", ["x", "flat_shape"], ["flat"], name="flatten"),
        helper.make_node("MatMul", ["flat", "M"], ["logits"], name="dense"),
        helper.make_node("Sigmoid", ["logits"], ["z"], name="sigmoid"),
    ]
    inits = [_const("W", TINY_W), _const("B", TINY_B), _const("M", TINY_M),
             _const("flat_shape", np.array([1, 48], dtype=np.int64))]
    return _model(nodes, [x], [y, z], inits)


def _cnn():
    rng = np.random.default_rng(7)

    def w(*shape):
        return (rng.standard_normal(shape) * 0.3).astype(np.float32)

    x = helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 3, 24, 32])
    probs = helper.make_tensor_value_info("probs", TensorProto.FLOAT, [1, 4])
    feat = helper.make_tensor_value_info("feat", TensorProto.FLOAT, [1, 48, 16])
    nodes = [
        helper.make_node("Conv", ["x", "c1w", "c1b"], ["c1"], name="c1", kernel_shape=[3, 3], pads=[1, 1, 1, 1]),
        helper.make_node("Relu", ["c1"], ["r1"], name="r1"),
        helper.make_node("MaxPool", ["r1"], ["p1"], name="p1", kernel_shape=[2, 2], strides=[2, 2]),
        helper.make_node("Conv", ["p1", "c2w", "c2b"], ["c2"], name="c2", kernel_shape=[3, 3], pads=[1, 1, 1, 1]),
        helper.make_node("Sigmoid", ["c2"], ["s2"], name="s2"),
        helper.make_node("AveragePool", ["s2"], ["p2"], name="p2", kernel_shape=[2, 2], strides=[2, 2]),
        helper.make_node("Mul", ["p2", "scale"], ["m2"], name="m2"),
        helper.make_node("Sub", ["m2", "shift"], ["d2"], name="d2"),
        helper.make_node("ReduceMean", ["d2"], ["pooled"], name="gap", axes=[2, 3], keepdims=0),
        helper.make_node("MatMul", ["pooled", "fc"], ["logits"], name="fc"),
        helper.make_node("Softmax", ["logits"], ["probs"], name="softmax", axis=1),
        helper.make_node("Transpose", ["d2"], ["nhwc"], name="nhwc", perm=[0, 2, 3, 1]),
        helper.make_node("Reshape", ["nhwc", "feat_shape"], ["feat"], name="feat"),
    ]
    inits = [_const("c1w", w(8, 3, 3, 3)), _const("c1b", w(8)), _const("c2w", w(16, 8, 3, 3)),
             _const("c2b", w(16)), _const("scale", np.float32(2.0).reshape(1)),
             _const("shift", w(1, 16, 1, 1)), _const("fc", w(16, 4)),
             _const("feat_shape", np.array([1, 48, 16], dtype=np.int64))]
    return _model(nodes, [x], [probs, feat], inits)


def _yolo():
    rng = np.random.default_rng(11)
    channels = [3, 32, 64, 128, 256, 512]
    nodes, inits = [], []
    prev = "x"
    for i in range(1, len(channels)):
        cin, cout = channels[i - 1], channels[i]
        scale = np.sqrt(2.0 / (cin * 9))
        inits += [_const(f"w{i}", (rng.standard_normal((cout, cin, 3, 3)) * scale).astype(np.float32)),
                  _const(f"b{i}", np.zeros(cout, dtype=np.float32))]
        nodes += [helper.make_node("Conv", [prev, f"w{i}", f"b{i}"], [f"c{i}"], name=f"c{i}",
                                   kernel_shape=[3, 3], pads=[1, 1, 1, 1], strides=[2, 2]),
                  helper.make_node("Relu", [f"c{i}"], [f"r{i}"], name=f"r{i}")]
        prev = f"r{i}"
    scale = np.sqrt(2.0 / (512 * 9))
    inits += [_const("w6", (rng.standard_normal((512, 512, 3, 3)) * scale).astype(np.float32)),
              _const("b6", np.zeros(512, dtype=np.float32)),
              _const("wh", (rng.standard_normal((21, 512, 1, 1)) * 0.05).astype(np.float32)),
              _const("bh", np.zeros(21, dtype=np.float32))]
    nodes += [helper.make_node("Conv", [prev, "w6", "b6"], ["c6"], name="c6", kernel_shape=[3, 3], pads=[1, 1, 1, 1]),
              helper.make_node("Relu", ["c6"], ["r6"], name="r6"),
              helper.make_node("Conv", ["r6", "wh", "bh"], ["det"], name="head", kernel_shape=[1, 1])]
    x = helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 3, 384, 640])
    det = helper.make_tensor_value_info("det", TensorProto.FLOAT, [1, 21, 12, 20])
    return _model(nodes, [x], [det], inits)


def _encrypt(tool, src, dst):
    subprocess.run([tool, str(src), str(dst)], check=True)


def generate(out_dir, tools):
    out = pathlib.Path(out_dir) / "models" / "nn"
    out.mkdir(parents=True, exist_ok=True)

    tiny = _tiny()
    onnx.save(tiny, str(out / "tiny.onnx"))
    save_ir(tiny, out / "tiny.xml")
    cnn = _cnn()
    onnx.save(cnn, str(out / "cnn.onnx"))
    save_ir(cnn, out / "cnn.xml")
    onnx.save(_tiny(first_dim="batch_size"), str(out / "batch.onnx"))
    onnx.save(_tiny(height="h"), str(out / "freedim.onnx"))
    onnx.save(_yolo(), str(out / "yolo.onnx"))

    tool = tools.get("vantra_model_encrypt")
    if tool:
        _encrypt(tool, out / "tiny.onnx", out / "tiny.onnx.encrypt")
        _encrypt(tool, out / "tiny.xml", out / "tiny.xml.encrypt")
        _encrypt(tool, out / "tiny.bin", out / "tiny.bin.encrypt")
        empty = out / "empty.plain"
        empty.write_bytes(b"")
        _encrypt(tool, empty, out / "empty.onnx.encrypt")
        empty.unlink()
