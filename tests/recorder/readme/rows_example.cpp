#include <iostream>

#include "recorder/recorder.h"

int main() {
  using common::Value;
  for (const char* path :
       {"out/rows.csv", "out/rows.xlsx", "out/rows.txt", "out/rows.jsonl", "out/rows.json"}) {
    auto rec = recorder::Recorder::create(path, 100);  // a write every 100 rows
    rec->set().show_msg(false);
    rec->add_data(Value::dict({{"id", 1}, {"name", "first"}}));  // a mapping row
    rec->add_data(Value::list({2, "second"}));                   // a list row
    rec->add_data(Value::list({Value::list({3, "third"}), Value::list({4, "fourth"})}));
    std::cout << rec->record().value_or("") << "\n";  // writes what is cached
  }
  return 0;
}
