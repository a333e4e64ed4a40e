// POST routes: start, stop, core map reset and quit. Fields come form-encoded in the body.
#include "common/stop_temp.h"
#include "tester/base/test_args.h"
#include "tester/run/runner.h"
#include "tester/web/api.h"

using namespace tester_http;

HttpResp api_action(const ApiContext& ctx, const HttpReq& req) {
  HttpReq form;
  form.query = req.body;
  const std::string& p = req.path;
  if (p == "/api/start") {
    double temp = stop_temp_field(form.param("stop_temp"));
    // No field is the first card; anything else must be a card number, never read as card 0.
    const std::string device_text = form.param("device");
    int32_t device = 0;
    if (!device_text.empty() && !card_number(device_text, device))
      return api_error(400, "device: '" + device_text + "' is not a card number");
    std::string err = ctx.runner.start(form.param("preset"), device, temp, form.param("tests"));
    return err.empty() ? api_ok() : api_error(409, err);
  }
  if (p == "/api/stop") {
    ctx.runner.stop();
    return api_ok();
  }
  if (p == "/api/cores/reset") {
    std::string dev = form.param("dev");
    if (dev.empty()) dev = req.param("dev");
    if (dev.empty()) dev = "gpu";
    ctx.runner.reset_cores(dev);
    return api_ok();
  }
  if (p == "/api/quit") {
    ctx.runner.stop();
    ctx.quit.store(true);
    return api_ok();
  }
  return api_error(404, "not found");
}
