#include "stereocalib/search_progress.hpp"

#include <cmath>

namespace stereo {

SearchProgress::SearchProgress(std::size_t total, Clock clock)
    : total_(total), clock_(std::move(clock)), start_(clock_()), next_(start_ + kFirstAfter) {}

std::optional<std::string> SearchProgress::after(std::size_t searched, std::size_t found) {
  const auto now = clock_();
  if (now < next_ || searched == 0 || searched >= total_) {
    return std::nullopt;
  }
  next_ = now + kEvery;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  const double left =
      elapsed / static_cast<double>(searched) * static_cast<double>(total_ - searched);
  return "Buscando el tablero: " + std::to_string(searched) + " de " + std::to_string(total_) +
         " pares, " + std::to_string(found) + " con el tablero, quedan unos " +
         std::to_string(static_cast<long>(std::ceil(left))) + " s";
}

}  // namespace stereo
