// The built-in page: a compact view of the metrics, the alerts and the guard's limits.
#include "agent/web/page.h"

// Draws the whole page from two JSON answers, fetched at load and then every two seconds; each
// fetch catches its own errors, so one failing leaves the other working. Names and alert texts
// enter through textContent, so they cannot become markup. Changes go through post(), whose
// X-Kovra header check_request demands. The script's cfg holds the limits last drawn: the form is
// rebuilt only when the guard's limits differ, so polling does not wipe what is being typed, and
// saving or resetting clears cfg to force a redraw. The text must not contain the raw string's
// closing delimiter.
const char* const kBuiltinPage = R"KOVRA(<!doctype html>
<html lang="ro"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width,initial-scale=1">
<title>Kovra Monitor</title>
<link rel="manifest" href="/manifest.json"><link rel="icon" href="/icon.svg">
<style>
body{margin:0;font:14px system-ui,sans-serif;background:#0a0d13;color:#dbe2ee}
header{padding:12px 18px;background:#151b28;display:flex;gap:12px;align-items:center}
h1{font-size:17px;margin:0}h2{font-size:15px;margin:0 0 8px}
main{display:grid;gap:14px;padding:14px;grid-template-columns:repeat(auto-fit,minmax(320px,1fr))}
section{background:#151b28;border-radius:10px;padding:12px 14px}
.kv{display:grid;grid-template-columns:auto 1fr;gap:4px 12px}.kv b{color:#8aa0bf;font-weight:500}
.al{border-left:3px solid #38bdf8;padding:4px 8px;margin:6px 0}.al.warn{border-color:#fbbf24}.al.crit{border-color:#f87171}
.al.acked{opacity:.55}.al small{color:#8aa0bf;display:block}
button{background:#2a3550;color:#dbe2ee;border:0;border-radius:6px;padding:4px 10px;cursor:pointer}
input,select{background:#0a0d13;color:#dbe2ee;border:1px solid #2a3550;border-radius:5px;padding:2px 5px;width:90px}
#lim label{display:flex;justify-content:space-between;margin:3px 0}#msg{color:#fbbf24;min-height:1em}
</style></head><body>
<header><svg width="26" height="26" viewBox="0 0 32 32"><use href="/icon.svg"/></svg><h1 id="title">Kovra Monitor</h1></header>
<main>
<section><h2>Sistem</h2><div class="kv" id="sum"></div></section>
<section><h2>Alerte <span id="unacked"></span></h2><button id="ackall">Confirmă tot</button><div id="alerts"></div></section>
<section><h2>Limite <small id="mode"></small></h2><form id="lim"></form>
<button id="save">Salvează</button> <button id="reset">Revino la kovra.conf</button><div id="msg"></div></section>
</main>
<script>
"use strict";
const $=id=>document.getElementById(id);
const fmt=(v,u,d=0)=>v===null||v===undefined?"–":Number(v).toFixed(d)+(u||"");
const gib=b=>fmt(b/1073741824," GiB",1);
async function post(url){
  const r=await fetch(url,{method:"POST",headers:{"X-Kovra":"kovra-local-1"}});
  const t=await r.text();try{return JSON.parse(t)}catch(e){return {ok:r.ok,error:t}}
}
function row(box,k,v){const b=document.createElement("b");b.textContent=k;const s=document.createElement("span");s.textContent=v;box.append(b,s)}
async function metrics(){
  const m=await (await fetch("/api/metrics")).json();if(!m.cpu)return;
  $("title").textContent="Kovra Monitor — "+m.name;
  const box=$("sum");box.replaceChildren();
  row(box,"Procesor",fmt(m.cpu.pct," %")+"  "+fmt(m.cpu.temp," °C"));
  row(box,"Memorie",fmt(m.mem.pct," %")+"  ("+gib(m.mem.used)+" / "+gib(m.mem.total)+")");
  for(const g of m.gpus||[])row(box,g.name,fmt(g.util," %")+"  "+fmt(g.temp," °C"));
  if(m.power)row(box,"Consum",fmt(m.power.wall_w," W")+"  azi "+fmt(m.power.today_cost," "+m.power.currency,2));
  for(const i of m.insights||[])row(box,i.lvl,i.text);
}
let cfg=null;
async function alerts(){
  const a=await (await fetch("/api/alerts")).json();
  $("unacked").textContent=a.unacked?"("+a.unacked+" noi)":"";
  const box=$("alerts");box.replaceChildren();
  for(const x of a.alerts.slice(0,50)){
    const d=document.createElement("div");d.className="al "+x.lvl+(x.acked?" acked":"");
    const t=document.createElement("div");t.textContent=x.text;d.append(t);
    const s=document.createElement("small");
    s.textContent=new Date(x.t*1000).toLocaleString("ro-RO")+(x.resolved_t?" · "+x.resolved_text:"");d.append(s);
    if(!x.acked){const b=document.createElement("button");b.textContent="Confirmă";
      b.onclick=async()=>{await post("/api/alerts/ack?id="+x.id);alerts()};d.append(b)}
    box.append(d);
  }
  if(a.guard){
    $("mode").textContent=a.guard.alerts_only?"doar alerte (pe acest sistem)":"";
    if(JSON.stringify(a.guard.cfg)!==JSON.stringify(cfg)){cfg=a.guard.cfg;limits()}
  }
}
function limits(){
  const f=$("lim");f.replaceChildren();
  for(const [k,v] of Object.entries(cfg)){
    const l=document.createElement("label");l.textContent=k;
    const i=document.createElement("input");i.name=k;i.value=v;l.append(i);f.append(l);
  }
}
$("ackall").onclick=async()=>{await post("/api/alerts/ack?id=all");alerts()};
$("save").onclick=async()=>{
  const q=[...$("lim").elements].filter(e=>e.value!==cfg[e.name]).map(e=>encodeURIComponent(e.name)+"="+encodeURIComponent(e.value)).join("&");
  const r=await post("/api/limits?"+q);$("msg").textContent=r.ok?"Salvat.":r.error;cfg=null;alerts();
};
$("reset").onclick=async()=>{const r=await post("/api/limits?reset");$("msg").textContent=r.ok?"Revenit la kovra.conf.":r.error;cfg=null;alerts()};
function tick(){metrics().catch(()=>{});alerts().catch(()=>{})}
tick();setInterval(tick,2000);
</script></body></html>
)KOVRA";
