// scenerig: a real scene with truth (Middlebury 2014 or ETH3D folder) as a replayable rig.

#include <iostream>
#include <string>

#include "scenerig/scene_rig.hpp"
#include "stereo/base/exit_status.hpp"
#include "stereo/cli/command_line.hpp"
#include "stereo/cli/failure.hpp"

using namespace stereo;

namespace {

// Printed help, so it has to follow the code: the file names and formats are those writeSceneRig
// produces, and the exit statuses those main returns.
const char* const kFooter =
    "Lee de ESCENA: calib.txt (cam0, cam1, doffs, baseline, width, height; ndisp sin verdad),\n"
    "left.png, right.png y, si estan, truth_disparity16.png (disparidad x 16, 0 desconocida) y\n"
    "mask0nocc.png (255 donde la camara derecha ve el pixel), y los ajustes de --params.\n"
    "Escribe en CARPETA:\n"
    "  Data/Calibracion.yml       mapas identidad y Q de calib.txt: Z = f x baseline / (d + "
    "doffs)\n"
    "  Data/ParametrosStereo.xml  los ajustes de --params, numDisparity que cubre la verdad\n"
    "  rec/left_NNNN.png          la imagen izquierda\n"
    "  rec/right_NNNN.png         la derecha girada 180 grados, como la da la camara derecha\n"
    "                             montada del reves (con --right-upright, derecha)\n"
    "  truth/disparity_0000.png   la verdad x 16, 0 desconocida u ocluida (para sgbmtune --truth)\n"
    "Despues, en CARPETA/Data: STEREO_CAMERA_0=../rec/left_%04d.png\n"
    "STEREO_CAMERA_1=../rec/right_%04d.png y cualquier programa o herramienta.\n"
    "\n"
    "Estados de salida: 0 hecho; 1 fallo inesperado; 2 linea de ordenes invalida; 3 escena o\n"
    "ajustes inutilizables; 4 no se pudo escribir";

}  // namespace

// Parses the options, loads and checks the whole scene, then writes the rig. The two working steps
// report trouble as a line of text, empty meaning success, and each has its own exit status;
// exceptions end in the handler below.
int main(int argc, char** argv) {
  quietOpenCvLog();
  try {
    CLI::App app{"scenerig: convierte una escena real con verdad en un equipo estereo grabado",
                 "scenerig"};
    describeCommandLine(app, kFooter);
    SceneRigOptions options;
    // Relative to the current directory, not to the scene or the output folder.
    std::string params = "../Data/ParametrosStereo.xml";
    app.add_option("--scene", options.scene, "la carpeta de la escena")
        ->type_name("ESCENA")
        ->required();
    app.add_option("--out", options.out, "la carpeta del equipo que se escribe")
        ->type_name("CARPETA")
        ->required();
    // Up to 10000 pairs, numbered 0 to 9999, which fit the four digits of the recording's file
    // names.
    app.add_option("--frames", options.frames, "pares de la grabacion, todos iguales")
        ->check(wholeNumberBetween(1, 10000))
        ->capture_default_str();
    app.add_option("--params", params, "los ajustes del emparejador de partida")
        ->type_name("FICHERO")
        ->capture_default_str();
    app.add_flag("--right-upright", options.rightUpright,
                 "la imagen derecha sin girar (camara derecha montada derecha)");
    // A value here means the program ends now with that status; otherwise the variables bound
    // above are filled in.
    if (const auto status = parseCommandLine(app, argc, argv)) {
      return *status;
    }
    SceneRig rig;
    // Comes before any writing, so a scene or settings file refused here has not yet caused an
    // output folder to be created.
    if (const std::string problem = readSceneRig(options.scene, params, rig); !problem.empty()) {
      std::cout << problem << std::endl;
      return code(ExitStatus::kInputRefused);
    }
    if (const std::string failure = writeSceneRig(options, rig); !failure.empty()) {
      std::cout << failure << std::endl;
      return code(ExitStatus::kWriteFailed);
    }
    std::cout << "scenerig: " << options.frames << " pares de " << options.scene << " escritos en "
              << options.out << "/rec" << std::endl;
    return code(ExitStatus::kDone);
  } catch (const std::exception& failure) {
    // OpenCV's own exceptions derive from std::exception, so they end here too.
    return reportUnexpectedFailure(failure);
  }
}
