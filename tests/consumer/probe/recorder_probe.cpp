// Writes one file with each recorder that recorder/all.h offers, into the
// working folder, and prints the library's version.
#include <iostream>

#include "recorder/all.h"

int main() {
  using common::Value;
  {
    auto bytes = recorder::ByteRecorder::create("bytes.bin");
    bytes->set().show_msg(false);
    bytes->add_data("head");
    bytes->add_data("HE", 0);
  }
  {
    auto db = recorder::DBRecorder::create("rows.db");
    db->set().show_msg(false);
    db->add_data(Value::dict({{"id", 1}, {"name", "one"}}), "items");
  }
  {
    auto rows = recorder::Recorder::create("rows.csv");
    rows->set().show_msg(false);
    rows->add_data(Value::list({1, "one"}));
  }
  {
    auto filler = recorder::Filler::create({.path = "cells.csv"});
    filler->set().show_msg(false);
    filler->add_data("B2", "B2");
  }
  std::cout << recorder::version << "\n";
}
