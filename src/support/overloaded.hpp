// A visitor made of one handler per alternative. The dispatchers over statements, expressions
// and patterns list a handler for every kind and no catch-all, so a kind without a handler fails
// to build.
#pragma once

namespace ostrel {

template <class... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

}  // namespace ostrel
