"""A tiny model that proves the inference runtime loads and runs: y = x * 2 + 1."""
import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def generate(out_dir, tools):
    two = numpy_helper.from_array(np.array([2.0], dtype=np.float32), "two")
    one = numpy_helper.from_array(np.array([1.0], dtype=np.float32), "one")
    graph = helper.make_graph(
        [helper.make_node("Mul", ["x", "two"], ["t"]), helper.make_node("Add", ["t", "one"], ["y"])],
        "affine",
        [helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 4])],
        [helper.make_tensor_value_info("y", TensorProto.FLOAT, [1, 4])],
        initializer=[two, one],
    )
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    path = out_dir / "models" / "test"
    path.mkdir(parents=True, exist_ok=True)
    onnx.save(model, str(path / "affine.onnx"))
