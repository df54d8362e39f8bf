// The parsed command line: one optional subcommand with its option values, defaults filled in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

namespace kestrix::cli {

/// One parsed subcommand with its option values (fields in the order of its options).
struct CliCommand {
  struct Status {
    friend bool operator==(const Status&, const Status&) = default;
  };
  struct Run {
    std::uint16_t port{};
    friend bool operator==(const Run&, const Run&) = default;
  };
  struct Waf {
    std::string path;
    std::string query;
    std::string body;
    friend bool operator==(const Waf&, const Waf&) = default;
  };
  struct Cache {
    std::string domain;
    std::optional<std::string> path;
    friend bool operator==(const Cache&, const Cache&) = default;
  };
  struct Backup {
    std::string domain;
    std::string bucket;
    friend bool operator==(const Backup&, const Backup&) = default;
  };
  struct Search {
    std::string query;
    friend bool operator==(const Search&, const Search&) = default;
  };
  struct Ui {
    std::uint16_t port{};
    friend bool operator==(const Ui&, const Ui&) = default;
  };
  struct Mcp {
    friend bool operator==(const Mcp&, const Mcp&) = default;
  };

  using Value = std::variant<Status, Run, Waf, Cache, Backup, Search, Ui, Mcp>;
  Value value;
  friend bool operator==(const CliCommand&, const CliCommand&) = default;
};

/// The parsed command line; `command` is absent when no subcommand was given.
struct Cli {
  std::optional<CliCommand> command;
  friend bool operator==(const Cli&, const Cli&) = default;
};

namespace detail {
template <typename T, typename... Alternatives>
constexpr std::size_t index_among(const std::variant<Alternatives...>*) {
  constexpr bool same[] = {std::is_same_v<T, Alternatives>...};
  std::size_t i = 0;
  while (i < sizeof...(Alternatives) && !same[i]) ++i;
  return i;
}
}  // namespace detail

/// The position of `T` among CliCommand's alternatives.
template <typename T>
inline constexpr std::size_t kCommandIndex =
    detail::index_among<T>(static_cast<const CliCommand::Value*>(nullptr));

/// How many alternatives CliCommand has: one per subcommand.
inline constexpr std::size_t kCommandCount = std::variant_size_v<CliCommand::Value>;

}  // namespace kestrix::cli
