-- Headless Ardour, step 2: load the session, insert FenrowDesigner.so on the track,
-- select a factory program through Ardour's preset list, optionally give one parameter an
-- automation lane (points at session samples, host values 0..1, played back), and save.
--   ardour7-lua insert-vst.lua SESSION_DIR SESSION_NAME PROGRAM [PARAMETER SAMPLE:VALUE,...]
local session = dofile(debug.getinfo(1, "S").source:match("^@(.*)/") .. "/session.lua")
local dir, name, program = arg[1], arg[2], tonumber(arg[3])
local automatedParameter, automationPoints = tonumber(arg[4] or ""), arg[5]
assert(dir and name and program, "usage: insert-vst.lua SESSION_DIR SESSION_NAME PROGRAM")

session.load(dir, name)
print(string.format("session rate %d block %d", Session:nominal_sample_rate(), Session:get_block_size()))

local track = assert(Session:route_by_name("Drums"), "no track")
local proc = ARDOUR.LuaAPI.new_plugin(Session, "FenrowDesigner", ARDOUR.PluginType.LXVST, "")
assert(not proc:isnil(), "Ardour does not know FenrowDesigner (scanner cache, LXVST_PATH)")
assert(track:add_processor_by_index(proc, 0, nil, true) == 0, "could not insert the plug-in")
local insert = proc:to_insert()
local plugin = insert:plugin(0)

-- What Ardour knows about the plug-in, for the test's listing.
local info = plugin:get_info()
print(string.format("plugin name=%s maker=%s inputs=%d outputs=%d parameters=%d unique_id=%s",
  plugin:name(), plugin:maker(), info.n_inputs:n_audio(), info.n_outputs:n_audio(),
  plugin:parameter_count(), tostring(info.unique_id)))
local names = {}
for i = 0, plugin:parameter_count() - 1 do names[#names + 1] = plugin:parameter_label(i) end
print("parameters " .. table.concat(names, "|"))

-- Every preset Ardour offers, by label: the factory programs' names when Ardour takes the
-- plug-in for a 2.x one.
for i = 0, 29 do
  local p = plugin:preset_by_uri(string.format("VST:%s:%04d", tostring(info.unique_id), i))
  if p then print("preset-entry " .. p.uri .. " " .. p.label) end
end

-- Factory programs are Ardour presets "VST:<unique id>:<4-digit program>".
local uri = string.format("VST:%s:%04d", tostring(info.unique_id), program)
local preset = plugin:preset_by_uri(uri)
assert(preset, "Ardour lists no preset " .. uri)
assert(plugin:load_preset(preset), "Ardour could not load preset " .. uri)
print(string.format("preset uri=%s label=%s", preset.uri, preset.label))
local values = {}
for i = 0, plugin:parameter_count() - 1 do
  values[#values + 1] = string.format("%.4f", ARDOUR.LuaAPI.get_processor_param(proc, i, true))
end
print("values " .. table.concat(values, " "))

if automatedParameter then
  -- Straight lines between the points (the lane of a plug-in parameter interpolates
  -- linearly), no guard points, no initial point: the first value holds before the first.
  -- Ardour evaluates a lane at the cycle's start converted to musical time, rounded to
  -- its tick (1/1920 beat: 12.5 samples at the default 120 bpm and 48 kHz). At 187.5 bpm a
  -- tick is 8 samples, so every cycle start (a multiple of the buffer size) is on a tick
  -- and the lane's value there is exact.
  local tm = Temporal.TempoMap.fetch_writable()
  tm:set_tempo(Temporal.Tempo(187.5, 187.5, 4), Temporal.timepos_t(0))
  Temporal.TempoMap.update(tm)
  tm = nil
  local al = ARDOUR.LuaAPI.plugin_automation(proc, automatedParameter)
  assert(not al:isnil(), "Ardour offers no automation lane for parameter " .. automatedParameter)
  for sample, value in string.gmatch(automationPoints, "(%d+):([%d.]+)") do
    al:add(Temporal.timepos_t(tonumber(sample)), tonumber(value), false, false)
  end
  local control = insert:to_automatable():automation_control(
    Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, automatedParameter), false)
  assert(not control:isnil(), "no automation control")
  control:set_automation_state(ARDOUR.AutoState.Play)
  print(string.format("automation parameter=%d points=%d state=%d interpolation=%s", automatedParameter,
    al:size(), control:automation_state(), tostring(al:interpolation())))
  al, control = nil, nil
end

-- The project keeps the plug-in's state as its chunk; the next step plays it from there.
Session:save_state("", false, false, false, false, false)
print("saved")
track, proc, insert, plugin, info, preset = nil, nil, nil, nil, nil, nil
session.releaseAndClose()
