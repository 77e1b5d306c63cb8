#!/usr/bin/python3
# Calibrates Debian's opencv-doc chessboard pairs with ROS's own stereo calibrator (Debian's
# python3-camera-calibration, with python3-image-geometry and python3-cv-bridge), offline on the
# files, and writes the left.yaml and right.yaml camera_info files it makes.
# Usage: make_ros_calibration.py OUTPUT_FOLDER
import glob
import os
import sys

import cv2
from camera_calibration.calibrator import ChessboardInfo, StereoCalibrator

DATA = "/usr/share/doc/opencv-doc/examples/data"

lefts = sorted(glob.glob(DATA + "/left[0-9][0-9].jpg"))
pairs = [(l, l.replace("/left", "/right")) for l in lefts if os.path.exists(l.replace("/left", "/right"))]
board = ChessboardInfo("chessboard", n_cols=9, n_rows=6, dim=0.025)  # inner corners, metres
calibrator = StereoCalibrator([board], name="narrow_stereo")
calibrator.cal([cv2.imread(l) for l, _ in pairs], [cv2.imread(r) for _, r in pairs])
folder = sys.argv[1]
with open(os.path.join(folder, "left.yaml"), "w") as out:
    out.write(calibrator.yaml("/left", calibrator.l))
with open(os.path.join(folder, "right.yaml"), "w") as out:
    out.write(calibrator.yaml("/right", calibrator.r))
print("pairs", len(pairs), "T (m)", calibrator.T.ravel().tolist())
