#include <iostream>

#include "recorder/filler.h"
#include "recorder/recorder.h"

int main() {
  using common::Value;
  {  // a sheet of ids in column A whose result column C is empty where work is left
    auto rows = recorder::Recorder::create("out/todo.xlsx");
    rows->set().show_msg(false);
    rows->add_data(Value::list({Value::list({"id", "name", "result"}), Value::list({1, "first"}),
                                Value::list({2, "second", "done"}), Value::list({3, "third"})}));
  }
  auto filler =
      recorder::Filler::create({.path = "out/todo.xlsx", .key_cols = "A", .sign_col = "C"});
  filler->set().show_msg(false);
  for (const auto& row : filler->keys()) {  // the rows whose C cell is still empty
    const std::string id = common::str(row.values[0]);
    std::cout << "row " << row.row << ": id " << id << "\n";
    filler->add_data("done", Value::tuple({row.row, "C"}));
    filler->set_link(Value::tuple({row.row, "D"}), "https://example.org/" + id);
  }
  filler->record();  // one write for the whole queue
  std::cout << filler->keys().size() << " rows left\n";
  return 0;
}
