#include "bus/dispatcher.h"

#include <memory>

#include "bus/args.h"

namespace ostrel::bus {

void Dispatcher::dispatch(const std::string& label, const std::string& name, Json args,
                          Reply reply) {
  const Command* command = table_.find(name);
  if (command == nullptr) {
    reply(fail(not_found_error(name)));
    return;
  }
  CallContext context{name, label, window_kind_for(label)};
  if ((command->callers & static_cast<Callers>(context.window_kind)) == 0) {
    reply(fail("Command " + name + " is not available in the " +
               window_kind_name(context.window_kind) + " window"));
    return;
  }
  if (command->runs == Runs::main_thread) {
    reply(command->handler(context, args));
    return;
  }
  if (command->runs == Runs::deferred) {
    auto shared_reply = std::make_shared<Reply>(std::move(reply));
    command->deferred_handler(
        context, args, [&runner = runner_, shared_reply](Result<Json> result) {
          auto boxed = std::make_shared<Result<Json>>(std::move(result));
          runner.post_to_main([shared_reply, boxed] { (*shared_reply)(*boxed); });
        });
    return;
  }
  runner_.run_in_background([&runner = runner_, handler = command->handler,
                             context = std::move(context), args = std::move(args),
                             reply = std::move(reply)]() mutable {
    auto result = std::make_shared<Result<Json>>(handler(context, args));
    runner.post_to_main([reply = std::move(reply), result] { reply(*result); });
  });
}

}  // namespace ostrel::bus
