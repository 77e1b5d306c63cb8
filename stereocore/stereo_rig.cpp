#include "stereo_rig.hpp"

#include <iostream>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

namespace {

cv::Mat readMatrix(const cv::FileStorage& storage, const char* key) {
  cv::Mat matrix;
  storage[key] >> matrix;
  return matrix;
}

bool readCalibration(StereoCalibration& calibration, const std::string& path) {
  cv::FileStorage storage;
  try {
    // A file that does not exist simply fails to open and reads like a file without keys.
    storage.open(path, cv::FileStorage::READ, std::string());
    calibration.Q = readMatrix(storage, "Q");
    calibration.map_l1 = readMatrix(storage, "map_l1");
    calibration.map_l2 = readMatrix(storage, "map_l2");
    calibration.map_r1 = readMatrix(storage, "map_r1");
    calibration.map_r2 = readMatrix(storage, "map_r2");
  } catch (const cv::Exception&) {
    // Not a storage file, or a key that is not a matrix.
    return false;
  }
  storage.release();
  return true;
}

void rectify(const cv::Mat& raw, const cv::Mat& map1, const cv::Mat& map2, cv::Mat& rectified) {
  cv::remap(raw, rectified, map1, map2, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
}

}  // namespace

bool loadCalibration(StereoCalibration& calibration, const std::string& path) {
  const bool readable = readCalibration(calibration, path);
  if (!readable || calibration.map_r1.empty() || calibration.map_r2.empty() ||
      calibration.map_l1.empty() || calibration.map_l2.empty()) {
    std::cout << kCalibrationError << std::endl;
    return false;
  }
  return true;
}

StereoCalibration rectifiedCalibration(const cv::Mat& K1, const cv::Mat& D1, const cv::Mat& R1,
                                       const cv::Mat& P1, const cv::Mat& K2, const cv::Mat& D2,
                                       const cv::Mat& R2, const cv::Mat& P2, const cv::Mat& Q,
                                       cv::Size imageSize) {
  StereoCalibration calibration;
  calibration.Q = Q;
  cv::initUndistortRectifyMap(K1, D1, R1, P1, imageSize, CV_16SC2, calibration.map_l1,
                              calibration.map_l2);
  cv::initUndistortRectifyMap(K2, D2, R2, P2, imageSize, CV_16SC2, calibration.map_r1,
                              calibration.map_r2);
  return calibration;
}

void writeCalibration(cv::FileStorage& storage, const StereoCalibration& calibration) {
  storage << "Q" << calibration.Q;
  storage << "map_l1" << calibration.map_l1 << "map_l2" << calibration.map_l2;
  storage << "map_r1" << calibration.map_r1 << "map_r2" << calibration.map_r2;
}

bool checkDepthMatrix(const StereoCalibration& calibration, const std::string& path) {
  const cv::Mat& Q = calibration.Q;
  const bool floating = Q.depth() == CV_32F || Q.depth() == CV_64F;
  if (Q.rows == 4 && Q.cols == 4 && Q.channels() == 1 && floating) {
    return true;
  }
  std::cout << "ERROR en el fichero de calibracion " << path
            << ": falta Q o no es una matriz 4x4 de coma flotante" << std::endl;
  return false;
}

void StereoRig::open(int leftDevice, int rightDevice) {
  capIzda.open(leftDevice);
  capDcha.open(rightDevice);
  capIzda.set(cv::CAP_PROP_FRAME_HEIGHT, 480.0);
  capIzda.set(cv::CAP_PROP_FRAME_WIDTH, 640.0);
  capDcha.set(cv::CAP_PROP_FRAME_HEIGHT, 480.0);
  capDcha.set(cv::CAP_PROP_FRAME_WIDTH, 640.0);
}

bool StereoRig::capture(StereoFrame& frame) {
  // Both grabs first, so that the two exposures are as close in time as the devices allow.
  capIzda.grab();
  capDcha.grab();
  capIzda.retrieve(frame.frameIzda, 0);
  capDcha.retrieve(frame.frameDcha, 0);
  if (frame.frameIzda.empty() || frame.frameDcha.empty()) {
    std::cout << kCameraError << std::endl;
    return false;
  }
  cv::flip(frame.frameDcha, frame.frameDcha, -1);
  return true;
}

bool StereoRig::acquire(const StereoCalibration& calibration, StereoFrame& frame) {
  if (!capture(frame)) {
    return false;
  }
  rectify(frame.frameIzda, calibration.map_l1, calibration.map_l2, frame.frameIzdaRect);
  rectify(frame.frameDcha, calibration.map_r1, calibration.map_r2, frame.frameDchaRect);
  return true;
}

void StereoRig::release() {
  capDcha.release();
  capIzda.release();
}
