#include "internal/tui/tui.hpp"

namespace zelctl::tui {

const platform::errors::Error ErrTermination = platform::errors::New("received termination signal");

}  // namespace zelctl::tui
