#!/usr/bin/python3
# Reads a pair of camera_info files (left.yaml, right.yaml) into ROS's own stereo camera model,
# image_geometry.StereoCameraModel, and prints what it makes of them: "baseline_m fx_px z_m",
# the baseline from its Q, the left camera's focal length and the depth of a disparity of 10 px.
# Usage: ros_stereo_model.py LEFT.yaml RIGHT.yaml
import sys

import yaml
from image_geometry import StereoCameraModel
from sensor_msgs.msg import CameraInfo


def camera_info(path):
    with open(path) as source:
        data = yaml.safe_load(source)
    info = CameraInfo()
    info.width = data["image_width"]
    info.height = data["image_height"]
    info.distortion_model = data["distortion_model"]
    info.D = data["distortion_coefficients"]["data"]
    info.K = data["camera_matrix"]["data"]
    info.R = data["rectification_matrix"]["data"]
    info.P = data["projection_matrix"]["data"]
    return info


model = StereoCameraModel()
model.fromCameraInfo(camera_info(sys.argv[1]), camera_info(sys.argv[2]))
print("%.9g %.9g %.9g" % (1.0 / model.Q[3, 2], model.left.fx(), model.getZ(10.0)))
