/*
 * Builds the blocks of usage text about the cameras and the exit statuses. Both functions only
 * join and return strings: they open no camera and read no variable or file, so the wording has to
 * be kept in step by hand with the code that does.
 */
#include "program_help.hpp"

// leftDevice also completes the variable's name in the example, so 0 gives
// STEREO_CAMERA_0=rec/left_%04d.png. The %04d stays in the result as written, because the text is
// joined with + and not formatted.
std::string camerasHelp(int leftDevice, int rightDevice) {
  const std::string left = std::to_string(leftDevice);
  const std::string right = std::to_string(rightDevice);
  return "Camaras: la izquierda es el dispositivo " + left + " y la derecha el dispositivo " +
         right +
         "\n"
         "(montada del reves: su imagen se gira 180 grados).\n"
         "  STEREO_CAMERA_N=RUTA   usa la grabacion RUTA en lugar del dispositivo N: un video o\n"
         "                         una secuencia de imagenes (STEREO_CAMERA_" +
         left +
         "=rec/left_%04d.png)\n"
         "  STEREO_CAMERA_SBS=RUTA usa una grabacion lado a lado (1280x480: izquierda | derecha)\n"
         "                         en lugar de las dos camaras\n"
         "  STEREO_CAMERA_LOOP=1   al final de una grabacion vuelve a su primera imagen (sin "
         "ella,\n"
         "                         el final de la grabacion es \"Error en camaras\")\n"
         "  ../Data/Camaras.yml    si existe: que dispositivos (o uno lado a lado) y en que modo\n"
         "                         (formato, tamano, fps, exposicion...); ver docs/cameras.md\n";
}

std::string exitStatusHelp(bool snapshots) {
  // With snapshots, status 0 also covers the end of the 60 seconds and status 1 an image that
  // could not be written; 255 reads the same in both texts.
  if (snapshots) {
    return "Estados de salida:\n"
           "  0    Esc, el final de los 60 segundos, o camaras que dejan de dar imagen\n"
           "       (\"Error en camaras\", el final de una grabacion)\n"
           "  1    sin pantalla para sus ventanas, una camara que no dio ninguna imagen\n"
           "       (\"Error en camaras\" y una linea que la nombra), Entrada.png o\n"
           "       Resultado.png no se pudo escribir, o un fallo inesperado\n"
           "  255  un fichero de ../Data que falta o no se puede usar (el mensaje lo nombra)\n";
  }
  return "Estados de salida:\n"
         "  0    Esc, o camaras que dejan de dar imagen (\"Error en camaras\", el final de una\n"
         "       grabacion)\n"
         "  1    sin pantalla para las ventanas, una camara que no dio ninguna imagen (\"Error\n"
         "       en camaras\" y una linea que la nombra), o un fallo inesperado\n"
         "  255  un fichero de ../Data que falta o no se puede usar (el mensaje lo nombra)\n";
}
